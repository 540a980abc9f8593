#pragma once
// Fetches the bytes at a web address for the page, where the page's own fetch is refused by
// cross-origin rules (pictures of a document on another server). Only http and https addresses,
// within a time limit and a size cap; the window's thread never waits on it.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tolvane::shell::gtk {

constexpr unsigned kRemoteFetchSeconds = 8;
constexpr std::size_t kRemoteFetchMaxBytes = 32u << 20;

// Called once, on the window's thread: the bytes, or an error text (then the bytes are empty).
using RemoteFetchDone = std::function<void(std::vector<std::uint8_t> bytes, std::string error)>;

void fetch_web_address(const std::string& url, RemoteFetchDone done);

}  // namespace tolvane::shell::gtk
