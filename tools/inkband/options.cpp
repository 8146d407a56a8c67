/*
 * Turns command-line arguments into option ids, values and operands. parseOptions translates an
 * option table into getopt_long's form, calls back for each option found and then collects the
 * operands; the callback's status decides whether parsing goes on. For the resource limits,
 * withLimitOptions adds their entries to a table, isLimitOption recognises their ids, and
 * takeLimitOption checks the value with parseNumber and stores it in DocumentLimits.
 */
#include "options.h"

#include <getopt.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <iterator>

namespace inkband::tool {

int parseOptions(const char* program, std::span<const std::string_view> args, std::span<const OptionSpec> specs,
                 const std::function<int(int id, std::string_view value)>& onOption,
                 std::vector<std::string_view>& operands) {
    // getopt_long permutes argv: it works on copies of the arguments.
    std::vector<std::string> storage(args.begin(), args.end());
    // These pointers lead into the strings of `storage`, which must not be resized or changed
    // while argv is in use.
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
            // Adding 256 keeps long options apart from the character codes of short ones: id 0
            // comes back as 256, 'h' as 104.
            longOptions.push_back({s.longName, s.takesValue ? required_argument : no_argument, nullptr, 256 + s.id});
        }
    }
    longOptions.push_back({nullptr, 0, nullptr, 0});

    // Values and operands are handed out as views of the caller's arguments,
    // which outlive the copies.
    auto original = [&](const char* p) -> std::string_view {
        // Finds the copy that p points into and takes the same offset in the caller's argument: in
        // `--max-pixels=500` the value starts at 13, giving `500`. The search goes by address
        // because argv may have been reordered. The end of a string counts as inside, for an empty
        // value after '='.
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
            // optopt holds the character of a short option. It is 0 for an unknown long one and
            // 256 or more for a long one lacking its value; the argument is then shown as given.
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
        // Any other status ends parsing at once, with the operands not yet collected.
        if (status != kOptionNext) return status;
    }
    // By now getopt_long has moved the operands behind the options, so they run from optind to the
    // end.
    for (int i = optind; i < argc; ++i) operands.push_back(original(argv[i]));
    return kOptionNext;
}

// The whole text must be one number from lo to hi; '12k' fails. `value` is left alone on failure.
bool parseNumber(std::string_view text, long long lo, long long hi, long long& value) {
    long long v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || v < lo || v > hi) return false;
    value = v;
    return true;
}

namespace {

// isLimitOption tests a range, so these ids must stay consecutive, and a command's own ids must
// lie outside it.
enum LimitId { kMaxPixels = kLimitOptionFirst, kMaxDocumentPixels, kMaxPictureMemory, kRenderSeconds, kRenderMemory };

constexpr OptionSpec kLimitOptions[] = {
    {"max-pixels", 0, true, kMaxPixels},
    {"max-document-pixels", 0, true, kMaxDocumentPixels},
    {"max-picture-memory", 0, true, kMaxPictureMemory},
    {"render-seconds", 0, true, kRenderSeconds},
    {"render-memory", 0, true, kRenderMemory},
};

}  // namespace

// The defaults are plain text here, not taken from DocumentLimits.
const char* const kLimitOptionsUsage =
    "  Limits (a file past one is refused with one line naming it):\n"
    "  --max-pixels N   pixels decoded or rendered for one page, default 268435456\n"
    "  --max-document-pixels N  all pages' pixels, decoded and printed, default\n"
    "                   400000000 (32 A4 pages at 360 dpi)\n"
    "  --max-picture-memory MB  a picture decoded whole (progressive JPEG,\n"
    "                   interlaced PNG, a turned picture), default 256\n"
    "  --render-seconds S  Ghostscript's processor time, default 15 (3 s more of\n"
    "                   waiting for a page while it sits idle)\n"
    "  --render-memory MB  Ghostscript's address space, default 512\n";

std::vector<OptionSpec> withLimitOptions(std::span<const OptionSpec> specs) {
    std::vector<OptionSpec> all(specs.begin(), specs.end());
    all.insert(all.end(), std::begin(kLimitOptions), std::end(kLimitOptions));
    return all;
}

bool isLimitOption(int id) { return id >= kMaxPixels && id <= kRenderMemory; }

// Returns kOptionNext or 2, so an option callback can pass the result straight on. `id` must be
// one that isLimitOption accepts.
int takeLimitOption(const char* program, int id, std::string_view value, DocumentLimits& limits) {
    long long n = 0;
    const long long most = id == kRenderSeconds                             ? 86400
                           : id == kMaxPictureMemory || id == kRenderMemory ? 1 << 20
                                                                            : 1LL << 46;
    if (!parseNumber(value, 1, most, n)) {
        const OptionSpec* spec = nullptr;
        for (const OptionSpec& s : kLimitOptions)
            if (s.id == id) spec = &s;
        std::fprintf(stderr, "%s: --%s '%.*s': give a whole number from 1 to %lld\n", program,
                     spec ? spec->longName : "?", static_cast<int>(value.size()), value.data(), most);
        return 2;
    }
    const auto v = static_cast<std::uint64_t>(n);
    switch (id) {
        case kMaxPixels: limits.pagePixels = v; break;
        case kMaxDocumentPixels: limits.documentPixels = v; break;
        // Megabytes become bytes: 256 gives 268435456. The limit of 1 << 20 keeps the result
        // within 2 to the power 40.
        case kMaxPictureMemory: limits.pictureMemory = v << 20; break;
        case kRenderSeconds: limits.renderSeconds = static_cast<int>(v); break;
        case kRenderMemory: limits.renderMemory = v << 20; break;
        default: break;
    }
    return kOptionNext;
}

}  // namespace inkband::tool
