/*
 * Builds the error records and turns them and the file entries into JSON. The factories pair a
 * fixed code with a message, and from_io_error picks the source of its text by the error's
 * category.
 */
#include "commands/records.h"

#include "platform/os_error.h"

namespace tolvane {
namespace {

class FileLayerCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "file layer"; }
    std::string message(int) const override { return "path contains a NUL character"; }
};

}  // namespace

AppError AppError::invalid_input(std::string message) {
    return {"INVALID_INPUT", std::move(message)};
}

AppError AppError::from_io_error(std::error_code error) {
    // The category decides because numbers overlap: the file layer's own value 1 would otherwise
    // be looked up as a system error number.
    const bool from_system =
        error.category() == std::system_category() || error.category() == std::generic_category();
    return {"IO_ERROR", from_system ? platform::os_error_text(error.value()) : error.message()};
}

AppError AppError::not_found(std::string_view argument) {
    return {"NOT_FOUND", "路径不存在: " + std::string(argument)};
}

AppError AppError::already_exists(std::string_view name_or_path) {
    return {"ALREADY_EXISTS", "文件或目录已存在: " + std::string(name_or_path)};
}

std::error_code nul_in_path_error() {
    // An error_code keeps a pointer to its category and categories compare by address, so one
    // static object must serve every call.
    static const FileLayerCategory category;
    return {1, category};
}

void to_json(nlohmann::ordered_json& json, const AppError& error) {
    json = {{"code", error.code}, {"message", error.message}};
}

void to_json(nlohmann::ordered_json& json, const FileEntry& entry) {
    json = {{"name", entry.name}, {"path", entry.path},         {"is_dir", entry.is_dir},
            {"ext", entry.ext},   {"size", entry.size},         {"modified", entry.modified}};
}

std::string compact_json(const nlohmann::ordered_json& json) {
    // The -1 asks for no line breaks or indentation; the false leaves non-ASCII text unescaped.
    return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace tolvane
