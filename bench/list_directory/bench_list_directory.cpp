// list_directory against a plain readdir-and-stat loop over the same folder of many entries.
// Prints the median time of each and their ratio; the target is a ratio of at most 2.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "commands/files.h"

namespace {

using Clock = std::chrono::steady_clock;

// What a listing needs of each entry, gathered the plainest way.
struct PlainEntry {
    std::string name;
    bool is_dir;
    std::uint64_t size;
    std::int64_t modified;
};

// Keeps "." and ".." and does not sort, so it holds two entries more than the folder was filled
// with.
std::vector<PlainEntry> plain_listing(const std::string& dir_path) {
    std::vector<PlainEntry> entries;
    DIR* dir = ::opendir(dir_path.c_str());
    if (!dir) std::abort();
    while (const dirent* entry = ::readdir(dir)) {
        struct stat status;
        // The name is resolved against the open directory, which avoids building a full path for
        // each entry. Links are described themselves, not their targets, as in list_directory.
        if (::fstatat(::dirfd(dir), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
        entries.push_back({entry->d_name, S_ISDIR(status.st_mode), static_cast<std::uint64_t>(status.st_size),
                           status.st_mtim.tv_sec});
    }
    ::closedir(dir);
    return entries;
}

// A folder like a large notes folder: mixed-case names, some non-ASCII, some directories.
std::string make_folder(int count) {
    // mkdtemp replaces the six X in place, so from here on pattern holds the real path of the
    // folder.
    std::string pattern = (std::filesystem::temp_directory_path() / "bench-list-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    for (int i = 0; i < count; ++i) {
        char name[64];
        // Of every ten entries one is a directory, one has a non-ASCII name, which takes the
        // slower ICU branch of lower_case, and eight are plain files. For example 10 gives "Folder
        // 00010", 11 "Überblick-00011.MD", 12 "Draft-00012.md" and 13 "note-00013.md".
        if (i % 10 == 0) {
            std::snprintf(name, sizeof name, "Folder %05d", i);
            ::mkdir((pattern + "/" + name).c_str(), 0755);
            continue;
        }
        if (i % 10 == 1) {
            std::snprintf(name, sizeof name, "Überblick-%05d.MD", i);
        } else {
            std::snprintf(name, sizeof name, "%s-%05d.md", i % 3 ? "note" : "Draft", i);
        }
        const int fd = ::open((pattern + "/" + name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        if (fd < 0) std::abort();
        ::close(fd);
    }
    return pattern;
}

template <typename F>
double seconds(F&& run) {
    const auto start = Clock::now();
    run();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Takes a copy, so sorting leaves the caller's order alone. With 21 values it returns index 10,
// the middle one; with an even number, the upper of the two middle ones.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 21;
    const std::string folder = make_folder(count);

    size_t listed = 0, plain = 0;
    std::vector<double> listing_times, plain_times;
    for (int round = -1; round < rounds; ++round) {  // round -1 warms the caches
        // Both loops run in every round, so a slow spell of the machine tends to affect both. Each
        // result is destroyed inside the timed call, so freeing the entries counts too.
        const double p = seconds([&] { plain = plain_listing(folder).size(); });
        const double l = seconds([&] {
            auto result = tolvane::commands::list_directory(folder);
            // std::get throws if the listing returned an error, so a failed call cannot pass as a
            // fast one.
            listed = std::get<std::vector<tolvane::FileEntry>>(result).size();
        });
        if (round < 0) continue;
        plain_times.push_back(p);
        listing_times.push_back(l);
    }
    std::filesystem::remove_all(folder);

    const double p = median(plain_times), l = median(listing_times);
    // With the default count this shows 10000 listed and 10002 read.
    std::printf("entries: %zu listed, %zu read by the plain loop (with . and ..)\n", listed, plain);
    std::printf("plain readdir + fstatat: %.3f ms\n", p * 1e3);
    std::printf("list_directory:          %.3f ms\n", l * 1e3);
    std::printf("ratio: %.2f (target at most 2)\n", l / p);
    return 0;
}
