#pragma once
// Test support: environment variables, a registry store and a scratch folder, each put back
// as it was when the test ends.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tolvane::testing {

class ScopedEnv {
public:
    ScopedEnv() = default;
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) apply(it->first.c_str(), it->second);
    }

    // Sets the variable, or removes it when `value` is nothing.
    void set(const char* name, const std::optional<std::string>& value) {
        const char* old = std::getenv(name);
        saved_.emplace_back(name, old == nullptr ? std::nullopt : std::optional<std::string>(old));
        apply(name, value);
    }

private:
    static void apply(const char* name, const std::optional<std::string>& value) {
        if (value) {
            setenv(name, value->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

class ScratchFolder {
public:
    ScratchFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tolvane-test-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "no scratch folder";
        path_ = pattern;
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// A registry store file with the given text, named by TOLVANE_REGISTRY while it lives.
class ScopedRegistryStore {
public:
    explicit ScopedRegistryStore(const std::string& text) {
        std::ofstream(folder_ / "registry.json", std::ios::binary) << text;
        env_.set("TOLVANE_REGISTRY", (folder_ / "registry.json").string());
    }
    explicit ScopedRegistryStore(const nlohmann::json& document) : ScopedRegistryStore(document.dump()) {}

private:
    ScratchFolder folder_;
    ScopedEnv env_;
};

// A store document with one key that holds `value` under `name`, or no value at all.
inline nlohmann::json key_with_value(const std::string& key, const std::string& name,
                                     const std::optional<nlohmann::json>& value) {
    nlohmann::json values = nlohmann::json::object();
    if (value) values[name] = *value;
    return {{key, values}};
}

inline const std::string product_key = "HKEY_LOCAL_MACHINE\\Software\\Tolvane\\Scrivla";
inline const std::string international_key = "HKEY_CURRENT_USER\\Control Panel\\International";

}  // namespace tolvane::testing
