/*
 * Checks the 128-bit FNV-1a hash against fixed values, then the machine id that falls back on it.
 * A non-empty text value in the registry is used as the id; otherwise the id is the hash of user,
 * "@" and host name. To try made-up host names without renaming the computer, the id is computed
 * in a forked child and sent back through a pipe. The registry store and the USER variable must
 * therefore be set before the fork, so that the child inherits them.
 */
#include "commands/update.h"

#include <gtest/gtest.h>

#include <climits>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include "environment_fixture.h"

namespace tolvane::commands {
namespace {

using json = nlohmann::json;
using tolvane::testing::product_key;
using tolvane::testing::key_with_value;
using tolvane::testing::ScopedEnv;
using tolvane::testing::ScopedRegistryStore;

TEST(Fnv1a128, KnownVectors) {
    // Worked out apart from this code, with arbitrary-precision integers.
    const std::pair<std::string, std::string> cases[] = {
        {"", "6c62272e07bb014262b821756295c58d"},
        {"a", "d228cb696f1a8caf78912b704e4a8964"},
        {"foobar", "343e1662793c64bf6f0d3597ba446f18"},
        {"@", "d228cb69501a8caf78912b704e4a633f"},
        {"alice@build-box", "f72620a54e95e732bab0c9e0d3a715f7"},
        {"\xe7\x94\xa8\xe6\x88\xb7@\xe4\xb8\xbb\xe6\x9c\xba", "b92a1b43adaa3682c03cf20e827d353c"},
    };
    // The empty text yields the algorithm's starting value unchanged. The hashes of "@" and
    // "alice@build-box" come back below as expected machine ids.
    for (const auto& [text, hash] : cases) EXPECT_EQ(fnv1a_128_hex(text), hash) << text;

    std::string every_byte;
    // Covers the bytes from 0x80 up, which are negative where char is signed: extending the sign
    // before mixing them in would change the hash.
    for (int b = 0; b < 256; ++b) every_byte.push_back(static_cast<char>(b));
    EXPECT_EQ(fnv1a_128_hex(every_byte), "8097249afae7c21686b07bd6fa33708d");
}

// Runs get_machine_id in a child with a host name of its own; nothing when the system
// does not let the child have one.
std::optional<std::string> machine_id_on_host(const std::string& host_name) {
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) return std::nullopt;
    const pid_t child = fork();
    if (child == 0) {
        close(pipe_ends[0]);
        // The new UTS namespace keeps the name change inside the child. Making one usually needs
        // privileges, so a failure here ends the child with status 1, which the parent reports as
        // no result.
        if (unshare(CLONE_NEWUTS) != 0 || sethostname(host_name.data(), host_name.size()) != 0) _exit(1);
        const std::string id = get_machine_id();
        // _exit leaves without running the exit handlers or flushing the stream buffers copied
        // from the test process. Status 0 is given only when the whole id was written.
        _exit(write(pipe_ends[1], id.data(), id.size()) == static_cast<ssize_t>(id.size()) ? 0 : 1);
    }
    // While the parent keeps its own write end open, the read loop below would never see end of
    // file.
    close(pipe_ends[1]);
    std::string id;
    char buffer[256];
    for (ssize_t got; (got = read(pipe_ends[0], buffer, sizeof buffer)) > 0;) id.append(buffer, static_cast<std::size_t>(got));
    close(pipe_ends[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return id;
}

TEST(GetMachineId, RegistryValueOrHashOfUserAndHost) {
    struct Case {
        const char* what;
        std::optional<json> machine_id;
        std::optional<std::string> user;
        std::string host;
        std::string expected;
    };
    // A number or an empty string in the registry counts as no value. A user that is absent, empty
    // or not valid UTF-8 counts as empty, so those three rows share one hash; with an empty host
    // as well, the hashed text is just "@".
    const Case cases[] = {
        {"registry value as stored", json{{"type", 1}, {"string", "my machine 01"}}, "alice", "build-box", "my machine 01"},
        {"registry multi-string", json{{"type", 7}, {"strings", {"a", "b"}}}, "alice", "build-box", "a\nb"},
        {"no value", {}, "alice", "build-box", "f72620a54e95e732bab0c9e0d3a715f7"},
        {"empty value", json{{"type", 1}, {"string", ""}}, "alice", "build-box", "f72620a54e95e732bab0c9e0d3a715f7"},
        {"number value", json{{"type", 4}, {"dword", 9}}, "alice", "build-box", "f72620a54e95e732bab0c9e0d3a715f7"},
        {"user absent", {}, {}, "build-box", "f44ed9c3548c850094438453012d91e1"},
        {"user empty", {}, "", "build-box", "f44ed9c3548c850094438453012d91e1"},
        {"user not text", {}, "al\xff", "build-box", "f44ed9c3548c850094438453012d91e1"},
        {"user not ASCII", {}, "\xc3\xa9l\xc3\xa8ve", "build-box", "6a9e012f2b1826f4641e5c763135741d"},
        {"user and host empty", {}, {}, "", "d228cb69501a8caf78912b704e4a633f"},
    };
    for (const Case& c : cases) {
        ScopedRegistryStore store(key_with_value(product_key, "MachineId", c.machine_id));
        ScopedEnv env;
        env.set("USER", c.user);
        const auto id = machine_id_on_host(c.host);
        // The skip returns from the whole test, so the remaining rows are not tried either.
        if (!id) GTEST_SKIP() << "this system gives a test no host name of its own";
        EXPECT_EQ(*id, c.expected) << c.what;
    }
}

TEST(GetMachineId, HashesThisComputersHostName) {
    char host[HOST_NAME_MAX + 1] = {};
    // The length passed is one less than the zeroed buffer, so the name stays terminated even if
    // the call fills all it was given.
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    ScopedEnv env;
    // With no registry file there is no stored id, which forces the hash.
    env.set("TOLVANE_REGISTRY", "/nonexistent/registry.json");
    env.set("USER", "carol");
    const std::string id = get_machine_id();
    EXPECT_EQ(id, fnv1a_128_hex(std::string("carol@") + host));
    EXPECT_EQ(id.size(), 32u);
}

}  // namespace
}  // namespace tolvane::commands
