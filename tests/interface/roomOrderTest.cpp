// The module's rooms depend one way: each includes only rooms below it in
// the order the README names, so there is no cycle and context/ includes no
// other room.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace {

constexpr std::array<const char*, 6> kRooms{"interface", "setup", "banding", "stream", "coding", "context"};

// The room a line's quoted include names ("stream" for #include "stream/emit.h"),
// or "" when the line includes nothing from a folder.
std::string includedRoom(const std::string& line) {
    std::size_t at = line.find_first_not_of(" \t");
    if (at == std::string::npos || line[at] != '#') return "";
    at = line.find_first_not_of(" \t", at + 1);
    if (at == std::string::npos || line.compare(at, 7, "include") != 0) return "";
    at = line.find_first_not_of(" \t", at + 7);
    if (at == std::string::npos || line[at] != '"') return "";
    const std::size_t slash = line.find('/', at + 1);
    const std::size_t quote = line.find('"', at + 1);
    if (slash == std::string::npos || slash > quote) return "";
    return line.substr(at + 1, slash - at - 1);
}

int rankOf(const std::string& room) {
    const auto it = std::find(kRooms.begin(), kRooms.end(), room);
    return it == kRooms.end() ? -1 : static_cast<int>(it - kRooms.begin());
}

TEST(RoomOrder, EveryIncludeGoesToARoomBelow) {
    const std::filesystem::path src = INKBAND_SOURCE_DIR "/src";
    std::set<std::string> scanned;  // rooms with at least one file read
    std::string violations;
    for (const auto& dir : std::filesystem::directory_iterator(src)) {
        ASSERT_TRUE(dir.is_directory()) << dir.path();
        const std::string room = dir.path().filename().string();
        const int rank = rankOf(room);
        ASSERT_GE(rank, 0) << "src/" << room << " is not a room of the order";
        for (const auto& file : std::filesystem::directory_iterator(dir.path())) {
            std::ifstream in(file.path());
            ASSERT_TRUE(in) << file.path();
            scanned.insert(room);
            std::string line;
            for (int number = 1; std::getline(in, line); ++number) {
                const std::string target = includedRoom(line);
                if (target.empty() || target == room || target == "inkband") continue;
                const int targetRank = rankOf(target);
                if (targetRank <= rank)
                    violations += "src/" + room + "/" + file.path().filename().string() + ":" + std::to_string(number) +
                                  " includes " + target + "/\n";
            }
        }
    }
    EXPECT_EQ(scanned, std::set<std::string>(kRooms.begin(), kRooms.end()));
    EXPECT_EQ(violations, "");
}

}  // namespace
