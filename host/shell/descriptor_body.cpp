#include "shell/descriptor_body.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/os_error.h"
#include "shell/memory_file.h"

namespace tolvane::shell {

namespace {

constexpr const char* kFailed = "failed to read the call's body: ";

class DescriptorBody final : public BodySource {
public:
    explicit DescriptorBody(int fd) : file_(fd) {}

    // The size is taken once: bytes the sender adds later are not part of the call, and a file
    // that shrinks midway is reported rather than taken for the whole body.
    std::optional<std::variant<BodyFile, std::string>> file() override {
        const int fd = file_.fd();
        struct stat info {};
        if (fd < 0 || ::fstat(fd, &info) != 0) return std::string(kFailed) + platform::os_error_text(fd < 0 ? EBADF : errno);
        if (!S_ISREG(info.st_mode)) return std::string(kFailed) + "it is not a regular file";
        return BodyFile{fd, static_cast<std::size_t>(info.st_size)};
    }

    std::variant<RawBytes, std::string> read() override {
        const auto found = *file();
        if (auto* failed = std::get_if<std::string>(&found)) return *failed;
        const int fd = std::get<BodyFile>(found).fd;
        RawBytes body(std::get<BodyFile>(found).size);
        std::size_t filled = 0;
        while (filled < body.size()) {
            const ssize_t n = ::pread(fd, body.data() + filled, body.size() - filled, static_cast<off_t>(filled));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return std::string(kFailed) + platform::os_error_text(errno);
            if (n == 0) return std::string(kFailed) + "it ended early";
            filled += static_cast<std::size_t>(n);
        }
        return body;
    }

private:
    MemoryFile file_;  // owns the descriptor and closes it
};

}  // namespace

std::shared_ptr<BodySource> descriptor_body(int fd) { return std::make_shared<DescriptorBody>(fd); }

}  // namespace tolvane::shell
