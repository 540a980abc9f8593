// Watch and unwatch from several threads while files change and a main thread delivers the
// events; built with ThreadSanitizer. Fails when an event arrives after the last unwatch.
#include <atomic>
#include <cstdio>
#include <random>
#include <thread>

#include "command_test_support.h"
#include "commands/watcher.h"

using namespace std::chrono_literals;
using tolvane::commands::unwatch_directory;
using tolvane::commands::watch_directory;

int main() {
    tolvane::testing::ScratchDir d;
    const std::string a = d.dir("a");
    const std::string b = d.dir("b");
    const std::string file = d.file("file.md");
    auto app = std::make_shared<tolvane::testing::FakeApp>();

    std::atomic<bool> stop_main{false};
    std::thread main_thread([&] {
        while (!stop_main) app->pump_until([&] { return stop_main.load(); }, 20ms);
    });

    std::atomic<bool> stop_churn{false};
    std::thread churn([&] {
        for (int i = 0; !stop_churn; ++i) {
            const std::string name = (i % 2 ? a : b) + "/f" + std::to_string(i % 7);
            std::ofstream(name) << i;
            std::filesystem::remove(name);
        }
    });

    std::vector<std::thread> callers;
    for (unsigned seed = 1; seed <= 4; ++seed) {
        callers.emplace_back([&, seed] {
            std::mt19937 random(seed);
            for (int i = 0; i < 150; ++i) {
                switch (random() % 4) {
                case 0: watch_directory(a, app); break;
                case 1: watch_directory(b, app); break;
                case 2: watch_directory(file, app); break;
                default: unwatch_directory(); break;
                }
                if (random() % 8 == 0) std::this_thread::sleep_for(1ms);  // let a watch see some changes
            }
        });
    }
    for (auto& caller : callers) caller.join();

    // Nothing may reach the page after the last unwatch, whatever the released threads still do.
    unwatch_directory();
    stop_churn = true;
    churn.join();
    stop_main = true;
    main_thread.join();
    const size_t delivered = app->events.size();
    std::ofstream(a + "/late") << "x";
    std::this_thread::sleep_for(100ms);
    app->pump_posted();
    if (app->events.size() != delivered) {
        std::fprintf(stderr, "%zu events arrived after the last unwatch\n", app->events.size() - delivered);
        return 1;
    }
    std::printf("%zu events delivered while watching\n", delivered);
    return 0;
}
