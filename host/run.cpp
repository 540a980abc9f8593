/*
 * Puts the application together and hands control to the shell. The builder first collects the
 * setup hook, facilities, command handler and command line; then the context is made on a helper
 * thread and moved into the build. A failure at any of these stages, or a return from the
 * application's own run, ends the process through the same fatal exit.
 */
#include "run.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <memory>
#include <vector>
#include <string>
#include <variant>

#include "app_settings.h"
#include "dispatch.h"
#include "platform/os_error.h"
#include "setup.h"
#include "shell/shell.h"

namespace tolvane {

namespace {

// The message for a failed thread start spells this size out as 8MiB, so change both together.
constexpr std::size_t kContextStack = 8 * 1024 * 1024;

[[noreturn]] void fatal(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    std::exit(101);
}

// Lives on the waiting thread's stack and is shared without a lock: the helper writes `context`,
// and the creator reads it only after the join.
struct ContextJob {
    const shell::AssetTable* assets;
    std::unique_ptr<shell::AppContext> context;
};

// Builds the settings and permission tables around the embedded assets on a thread with
// a large stack; the main thread only waits for it.
shell::AppContext create_context_on_thread(const shell::AssetTable& assets) {
    ContextJob job{&assets, nullptr};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kContextStack);
    pthread_t thread;
    const int started = pthread_create(
        &thread, &attributes,
        [](void* data) -> void* {
            auto* job = static_cast<ContextJob*>(data);
            // An exception leaving a thread's start function would terminate the process, so a
            // failure is passed on as an empty `context` instead.
            try {
                job->context = std::make_unique<shell::AppContext>(make_app_context(*job->assets));
            } catch (...) {
                job->context.reset();
            }
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attributes);
    // pthread_create returns its error number rather than setting errno. Going on would join a
    // thread id that was never set.
    if (started != 0) fatal("unable to create thread with 8MiB stack: " + platform::os_error_text(started));
    // Linux allows 15 characters for a thread name. The id stays valid until the join, even if the
    // thread has already finished.
    pthread_setname_np(thread, "app-context");
    pthread_join(thread, nullptr);
    if (!job.context) fatal("the generated application context failed during its creation");
    return std::move(*job.context);
}

}  // namespace

void run(int argc, char** argv) {
    shell::Builder builder = shell::Builder::with_defaults();
    builder.setup(setup_main_window);
    builder.facility(shell::dialog_facility());
    builder.facility(shell::file_system_facility());
    builder.facility(shell::link_opener_facility(true));
    builder.invoke_handler(command_handler);
    // Leaves out the program name; the minimum keeps the range empty when `argc` is 0.
    builder.command_line(std::vector<std::string>(argv + std::min(argc, 1), argv + argc));

    shell::AppContext context = create_context_on_thread(shell::embedded_assets());
    auto built = builder.build(std::move(context));
    if (auto* error = std::get_if<std::string>(&built)) fatal("error while running tolvane application: " + *error);
    const std::string failure = std::get<std::unique_ptr<shell::BuiltApplication>>(built)->run();
    fatal(failure);
}

}  // namespace tolvane
