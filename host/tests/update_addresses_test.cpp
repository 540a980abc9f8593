/*
 * Checks which addresses the update feature accepts and where it takes them from. The first test
 * pins is_web_address as a plain filter on text. The next two put registry stores in place and
 * read them back through get_update_addresses, where a value that fails the filter counts as not
 * set. The last goes through dispatch_command and compares the exact JSON reply. The stores and
 * environment changes are scoped objects, so each must stay alive until the lookup that depends on
 * it has run.
 */
#include <gtest/gtest.h>

#include "command_test_support.h"
#include "commands/update.h"
#include "dispatch.h"
#include "environment_fixture.h"

namespace tolvane::commands {
namespace {

using json = nlohmann::json;
using tolvane::testing::product_key;
using tolvane::testing::ScopedEnv;
using tolvane::testing::ScopedRegistryStore;

TEST(IsWebAddress, TakesOnlyHttpAndHttpsAddressesWithAHost) {
    // The scheme matches in either case, but two forward slashes and a non-empty host must follow
    // it. Blanks, control characters and 0x7F are refused anywhere, while non-ASCII text passes.
    // The NUL row gives its length because a plain literal would end at the NUL: 13 characters of
    // address, the NUL and the x make 15.
    const std::pair<std::string, bool> cases[] = {
        {"https://download.tolvane.com/tolvanemd/latest.json", true},
        {"http://127.0.0.1:8080/latest.json", true},
        {"HTTPS://Example.org", true},
        {"https://例え.jp/更新", true},
        {"http://[::1]:9000/", true},
        {"https://host/a?b=c#d", true},
        {"", false},
        {"https://", false},
        {"http:///path", false},
        {"https://?q", false},
        {"https://#f", false},
        {"http:\\\\host/", false},
        {"http://\\host/", false},
        {"https:host/", false},
        {"ftp://host/", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)//http://x", false},
        {"data:text/html,hi", false},
        {" https://host/", false},
        {"https://host/ ", false},
        {"https://host/a b", false},
        {"https://host/\n", false},
        {"https://host/\t", false},
        {"https://host/\x7f", false},
        {std::string("https://host/\0x", 15), false},
        {"httpx://host/", false},
        {"www.tolvane.com", false},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(is_web_address(text), expected) << text;
}

TEST(GetUpdateAddresses, ProductKeyValuesThatAreWebAddresses) {
    struct Case {
        const char* what;
        json values;
        // Each address is optional by itself, so a row may expect one address and std::nullopt for
        // the other.
        UpdateAddresses expected;
    };
    const Case cases[] = {
        {"both set",
         {{"UpdateUrl", {{"type", 1}, {"string", "http://127.0.0.1:4000/latest.json"}}},
          {"DownloadUrl", {{"type", 1}, {"string", "https://mirror.example/get"}}}},
         {"http://127.0.0.1:4000/latest.json", "https://mirror.example/get"}},
        {"names match without regard to case",
         {{"updateurl", {{"type", 2}, {"string", "https://a.example/x.json"}}}},
         {"https://a.example/x.json", std::nullopt}},
        {"none set", json::object(), {}},
        {"not web addresses",
         {{"UpdateUrl", {{"type", 1}, {"string", "file:///etc/tolvane/latest.json"}}},
          {"DownloadUrl", {{"type", 1}, {"string", "javascript:alert(1)"}}}},
         {}},
        {"empty texts",
         {{"UpdateUrl", {{"type", 1}, {"string", ""}}}, {"DownloadUrl", {{"type", 1}, {"string", ""}}}},
         {}},
        {"a list becomes lines, which no address holds",
         {{"UpdateUrl", {{"type", 7}, {"strings", {"https://a.example/", "https://b.example/"}}}}},
         {}},
        {"numbers and bytes are no text",
         {{"UpdateUrl", {{"type", 4}, {"dword", 80}}}, {"DownloadUrl", {{"type", 3}, {"hex", "6874"}}}},
         {}},
    };
    for (const Case& c : cases) {
        // Built anew in each pass and destroyed at its end, so a row is looked up against its own
        // values only.
        ScopedRegistryStore store(json{{product_key, c.values}});
        EXPECT_EQ(get_update_addresses(), c.expected) << c.what;
    }
}

TEST(GetUpdateAddresses, NothingWithoutAStoreOrKey) {
    {
        // The inner block ends this override before the second store is set up below.
        ScopedEnv env;
        env.set("TOLVANE_REGISTRY", "/nonexistent/registry.json");
        EXPECT_EQ(get_update_addresses(), UpdateAddresses{});
    }
    // The value is a valid address under a different key, so an empty result shows that the lookup
    // does not pick it up from there.
    ScopedRegistryStore other_key(json{{"HKEY_CURRENT_USER\\Software\\Tolvane\\Scrivla",
                                        {{"UpdateUrl", {{"type", 1}, {"string", "https://a.example/"}}}}}});
    EXPECT_EQ(get_update_addresses(), UpdateAddresses{});
}

TEST(GetUpdateUrlsCommand, RepliesWithBothAddressesOrNull) {
    // The first address carries quotes and a closing script tag to test the escaping in the reply.
    // The second has a refused scheme and must come back as null without spoiling the first.
    ScopedRegistryStore store(json{
        {product_key,
         {{"UpdateUrl", {{"type", 1}, {"string", "http://127.0.0.1:4000/latest.json?\"x\"</script>"}}},
          {"DownloadUrl", {{"type", 1}, {"string", "ftp://mirror.example/"}}}}}});
    // An empty object and a lone 0xFF byte, which is not JSON, must give the same reply: the
    // command takes nothing from its payload.
    for (const shell::Payload& payload : {shell::Payload(json::object()), shell::Payload(shell::RawBytes{0xFF})}) {
        int replies = 0;
        shell::InvokeReply reply;
        const bool handled = dispatch_command({"get_update_urls", payload, std::make_shared<tolvane::testing::FakeApp>(),
                                               [&](shell::InvokeReply r) {
                                                   ++replies;
                                                   reply = std::move(r);
                                               }});
        EXPECT_TRUE(handled);
        // Counted as soon as dispatch_command returns, so the reply must have been given by then,
        // and exactly once.
        EXPECT_EQ(replies, 1);
        EXPECT_TRUE(reply.ok);
        EXPECT_EQ(reply.json, R"({"update_url":"http://127.0.0.1:4000/latest.json?\"x\"</script>","download_url":null})");
    }
}

}  // namespace
}  // namespace tolvane::commands
