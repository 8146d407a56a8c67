#include "support/corpus.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/sha256.h"

namespace inkband::test {

std::vector<std::string> corpusPages() {
    std::vector<std::string> names;
    const std::string dir = corpusDir();
    if (!dir.empty()) {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
            const std::string name = entry.path().filename().string();
            const auto endsWith = [&](const std::string& tail) {
                return name.size() > tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
            };
            if (endsWith(".pam.xz") || endsWith(".pam")) names.push_back(name);
        }
    }
    std::sort(names.begin(), names.end());
    if (names.empty()) names.emplace_back();
    return names;
}

std::string corpusCaseName(const ::testing::TestParamInfo<std::string>& info) {
    if (info.param.empty()) return "missing";
    std::string name = info.param.substr(0, info.param.find(".pam"));
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

bool underCi() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string(ci) == "true";
}

std::string fileSha256(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    Sha256 sha;
    char buffer[1 << 16];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0)
        sha.update(reinterpret_cast<const uint8_t*>(buffer), static_cast<std::size_t>(in.gcount()));
    return sha.hex();
}

}  // namespace inkband::test
