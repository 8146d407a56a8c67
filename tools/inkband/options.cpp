#include "options.h"

#include <getopt.h>

#include <charconv>
#include <cstdio>

namespace inkband::tool {

int parseOptions(const char* program, std::span<const std::string_view> args, std::span<const OptionSpec> specs,
                 const std::function<int(int id, std::string_view value)>& onOption,
                 std::vector<std::string_view>& operands) {
    // getopt_long permutes argv: it works on copies of the arguments.
    std::vector<std::string> storage(args.begin(), args.end());
    std::vector<char*> argv;
    std::string argv0(program);
    argv.push_back(argv0.data());
    for (std::string& a : storage) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::string shortOptions = ":";  // ':' reports a missing value apart from an unknown option
    std::vector<option> longOptions;
    for (const OptionSpec& s : specs) {
        if (s.shortName != 0) {
            shortOptions += s.shortName;
            if (s.takesValue) shortOptions += ':';
        }
        if (s.longName != nullptr) {
            longOptions.push_back({s.longName, s.takesValue ? required_argument : no_argument, nullptr, 256 + s.id});
        }
    }
    longOptions.push_back({nullptr, 0, nullptr, 0});

    // Values and operands are handed out as views of the caller's arguments,
    // which outlive the copies.
    auto original = [&](const char* p) -> std::string_view {
        for (std::size_t i = 0; i < storage.size(); ++i) {
            const char* begin = storage[i].data();
            if (p >= begin && p <= begin + storage[i].size())
                return args[i].substr(static_cast<std::size_t>(p - begin));
        }
        return {};
    };
    opterr = 0;
    optind = 0;  // 0 makes glibc start over, as every program parses once
    const int argc = static_cast<int>(argv.size()) - 1;
    for (;;) {
        const int c = getopt_long(argc, argv.data(), shortOptions.c_str(), longOptions.data(), nullptr);
        if (c == -1) break;
        if (c == '?' || c == ':') {
            const char* given = argv[optind - 1];
            std::string shown = optopt != 0 && optopt < 256 ? std::string("-") + static_cast<char>(optopt) : given;
            if (c == '?')
                std::fprintf(stderr, "%s: unknown option '%s'\n", program, shown.c_str());
            else
                std::fprintf(stderr, "%s: %s needs a value\n", program, shown.c_str());
            return 2;
        }
        int id = -1;
        for (const OptionSpec& s : specs) {
            if (c == 256 + s.id || (s.shortName != 0 && c == s.shortName)) id = s.id;
        }
        const int status = onOption(id, optarg != nullptr ? original(optarg) : std::string_view());
        if (status != kOptionNext) return status;
    }
    for (int i = optind; i < argc; ++i) operands.push_back(original(argv[i]));
    return kOptionNext;
}

bool parseNumber(std::string_view text, long long lo, long long hi, long long& value) {
    long long v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || v < lo || v > hi) return false;
    value = v;
    return true;
}

}  // namespace inkband::tool
