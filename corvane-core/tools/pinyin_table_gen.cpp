// Build-time generator of the pinyin-initials table. GB2312 level 1 is ordered by pinyin, so each
// character's initial is the letter of the last reading boundary at or before its code. The tool
// decodes every level-1 code through the C library's iconv(3) and writes the rows as a constexpr
// array sorted by code point. It exits non-zero (and so fails the build) unless the table has
// exactly 3,755 distinct code points in U+4E00..U+9F9F, every boundary character decodes at its
// own code, and the characters with two readings carry their expected table letter.
//
// Usage: pinyin_table_gen <output.inc>
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

struct Boundary {
    char letter;
    char32_t character;
    unsigned code;
};

// The first character of every initial in GB2312 order (no syllable starts with i, u or v).
constexpr Boundary kBoundaries[] = {
    {'a', U'啊', 0xB0A1}, {'b', U'芭', 0xB0C5}, {'c', U'擦', 0xB2C1}, {'d', U'搭', 0xB4EE},
    {'e', U'蛾', 0xB6EA}, {'f', U'发', 0xB7A2}, {'g', U'噶', 0xB8C1}, {'h', U'哈', 0xB9FE},
    {'j', U'击', 0xBBF7}, {'k', U'喀', 0xBFA6}, {'l', U'垃', 0xC0AC}, {'m', U'妈', 0xC2E8},
    {'n', U'拿', 0xC4C3}, {'o', U'哦', 0xC5B6}, {'p', U'啪', 0xC5BE}, {'q', U'期', 0xC6DA},
    {'r', U'然', 0xC8BB}, {'s', U'撒', 0xC8F6}, {'t', U'塌', 0xCBFA}, {'w', U'挖', 0xCDDA},
    {'x', U'昔', 0xCEF4}, {'y', U'压', 0xD1B9}, {'z', U'匝', 0xD4D1},
};

struct Expected {
    char32_t character;
    char letter;
};

// Characters with a second common reading: their letter in the table (the first reading).
constexpr Expected kAlternates[] = {
    {U'乐', 'l'}, {U'传', 'c'}, {U'单', 'd'}, {U'卡', 'k'}, {U'差', 'c'}, {U'折', 'z'},
    {U'数', 's'}, {U'查', 'c'}, {U'校', 'x'}, {U'藏', 'c'}, {U'行', 'x'}, {U'角', 'j'},
    {U'解', 'j'}, {U'调', 'd'}, {U'重', 'z'}, {U'长', 'c'},
};

constexpr unsigned kFirstCode = 0xB0A1;
constexpr unsigned kLastCode = 0xD7F9;
constexpr std::size_t kExpectedRows = 3755;

// One GB2312 code → its scalar value, or none when iconv refuses it.
std::optional<char32_t> decode(iconv_t cd, unsigned code) {
    char in[2] = {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
    char32_t out = 0;
    char* in_ptr = in;
    std::size_t in_left = sizeof in;
    char* out_ptr = reinterpret_cast<char*>(&out);
    std::size_t out_left = sizeof out;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left) == static_cast<std::size_t>(-1)) return std::nullopt;
    if (in_left != 0 || out_left != 0) return std::nullopt;
    return out;
}

char letter_at(unsigned code) {
    char letter = 0;
    for (const auto& b : kBoundaries)
        if (b.code <= code) letter = b.letter;
    return letter;
}

int fail(const std::string& why) {
    std::fprintf(stderr, "pinyin_table_gen: %s\n", why.c_str());
    return 1;
}

std::string hex(unsigned v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%04X", v);
    return buf;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return fail("usage: pinyin_table_gen <output.inc>");
    // UTF-32LE: the host's own order for char32_t on the machines we build on.
    iconv_t cd = iconv_open("UTF-32LE", "GB2312");
    if (cd == reinterpret_cast<iconv_t>(-1)) return fail("iconv cannot convert from GB2312");

    struct Row {
        std::uint16_t code_point;
        char letter;
    };
    std::vector<Row> rows;
    for (unsigned row = kFirstCode >> 8; row <= (kLastCode >> 8); ++row) {
        const unsigned last_cell = row == (kLastCode >> 8) ? (kLastCode & 0xFF) : 0xFE;
        for (unsigned cell = 0xA1; cell <= last_cell; ++cell) {
            const unsigned code = (row << 8) | cell;
            const auto c = decode(cd, code);
            if (!c) return fail("iconv refuses level-1 code " + hex(code));
            if (*c < 0x4E00 || *c > 0x9F9F) return fail("code " + hex(code) + " decodes outside U+4E00..U+9F9F");
            rows.push_back({static_cast<std::uint16_t>(*c), letter_at(code)});
        }
    }
    for (const auto& b : kBoundaries) {
        const auto c = decode(cd, b.code);
        if (!c || *c != b.character) return fail("boundary '" + std::string(1, b.letter) + "' is not at " + hex(b.code));
    }
    iconv_close(cd);

    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.code_point < b.code_point; });
    std::set<std::uint16_t> distinct;
    for (const auto& r : rows) distinct.insert(r.code_point);
    if (rows.size() != kExpectedRows || distinct.size() != kExpectedRows)
        return fail("expected 3755 distinct characters, got " + std::to_string(rows.size()) + " rows, " +
                    std::to_string(distinct.size()) + " distinct");
    for (const auto& a : kAlternates) {
        const auto it = std::lower_bound(rows.begin(), rows.end(), a.character,
                                         [](const Row& r, char32_t c) { return r.code_point < c; });
        if (it == rows.end() || it->code_point != a.character || it->letter != a.letter)
            return fail("character " + hex(static_cast<unsigned>(a.character)) + " lacks its table letter");
    }

    const std::string out_path = argv[1];
    const std::string tmp_path = out_path + ".tmp";
    std::FILE* out = std::fopen(tmp_path.c_str(), "w");
    if (!out) return fail("cannot write " + tmp_path);
    std::fprintf(out, "// Generated by pinyin_table_gen from GB2312 level 1. Do not edit.\n");
    std::fprintf(out, "inline constexpr PinyinRow kPinyinRows[%zu] = {\n", rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i)
        std::fprintf(out, "%s{0x%04X,'%c'},%s", i % 8 == 0 ? "    " : "", rows[i].code_point, rows[i].letter,
                     i % 8 == 7 || i + 1 == rows.size() ? "\n" : " ");
    std::fprintf(out, "};\n");
    if (std::fclose(out) != 0 || std::rename(tmp_path.c_str(), out_path.c_str()) != 0)
        return fail("cannot write " + out_path);
    return 0;
}
