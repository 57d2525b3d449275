// JSON text of script values, both ways.
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <unordered_map>

#include "platform/base/utf_convert.h"
#include "platform/kit/value.h"

namespace kit {

namespace {

// Works on the UTF-8 bytes, with run marking the first byte not yet copied. For a"b the quote at
// index 1 copies a, adds the escaped quote and sets run to 2, and the final append copies b.
void write_string(std::string& out, const std::u16string& s) {
    out.push_back('"');
    const std::string utf8 = base::utf16_to_utf8(s);
    // Runs that need no escape are copied whole: names and paths are mostly such.
    std::size_t run = 0;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        // Must be unsigned: where char is signed, bytes of non-ASCII characters would be negative
        // and be escaped as control characters.
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(utf8, run, i - run);
        run = i + 1;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default: {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        }
        }
    }
    out.append(utf8, run, std::string::npos);
    out.push_back('"');
}

void write_value(std::string& out, const value& v, int depth) {
    // Arrays and maps share their contents, so one can come to contain itself. The limit ends such
    // a recursion by writing null at that level.
    if (depth > 512) {
        out += "null";
        return;
    }
    switch (v.type()) {
    case value_type::undefined:
    case value_type::null:
    case value_type::function: out += "null"; break;
    case value_type::boolean: out += v.get_bool() ? "true" : "false"; break;
    case value_type::integer:
    case value_type::int64: {
        // The longest int64 takes 20 characters with its sign, so to_chars has room and its error
        // code need not be read.
        char buf[24];
        const auto r = std::to_chars(buf, buf + sizeof buf, v.get_int64());
        out.append(buf, r.ptr);
        break;
    }
    case value_type::floating: {
        double d = v.get_double();
        // JSON has no form for NaN or the infinities.
        if (!std::isfinite(d)) {
            out += "null";
            break;
        }
        char buf[40];
        std::snprintf(buf, sizeof buf, "%.17g", d);
        // Shortest form that reads back the same double.
        for (int prec = 1; prec <= 17; ++prec) {
            char tmp[40];
            std::snprintf(tmp, sizeof tmp, "%.*g", prec, d);
            if (std::strtod(tmp, nullptr) == d) {
                out += tmp;
                // Leaves the whole function, so the 17-digit text in buf is used only if no
                // shorter try matched.
                return;
            }
        }
        out += buf;
        break;
    }
    case value_type::string:
    case value_type::error: write_string(out, v.get_string()); break;
    case value_type::array: {
        out.push_back('[');
        // Must come before items(), which would expand the block into values. Here the numbers go
        // straight to text, and an int32 needs at most 11 characters of buf.
        if (const auto* ints = v.compact_ints()) {
            out.reserve(out.size() + ints->size() * 8 + 1);
            char buf[16];
            for (std::size_t i = 0; i < ints->size(); ++i) {
                if (i) out.push_back(',');
                out.append(buf, std::to_chars(buf, buf + sizeof buf, (*ints)[i]).ptr);
            }
            out.push_back(']');
            break;
        }
        bool first = true;
        if (v.items())
            for (const auto& item : *v.items()) {
                if (!first) out.push_back(',');
                first = false;
                write_value(out, item, depth + 1);
            }
        out.push_back(']');
        break;
    }
    case value_type::map: {
        out.push_back('{');
        bool first = true;
        if (v.entries())
            for (const auto& [k, item] : *v.entries()) {
                if (!first) out.push_back(',');
                first = false;
                write_string(out, k);
                out.push_back(':');
                write_value(out, item, depth + 1);
            }
        out.push_back('}');
        break;
    }
    }
}

// A recursive descent parser over text it does not own, so the text must outlive it. Each method
// starts at pos_ and on success leaves it just past what it read. A false return ends the whole
// parse, with pos_ and out left as they were at that moment.
class parser {
public:
    explicit parser(std::string_view s) : s_(s) {}

    bool parse(value& out) {
        if (!parse_value(out, 0)) return false;
        skip_ws();
        // Only white space may follow the value, so "1 2" fails although its first number was
        // read.
        return pos_ == s_.size();
    }

private:
    std::string_view s_;
    std::size_t pos_ = 0;

    void skip_ws() {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r'))
            ++pos_;
    }
    // Moves pos_ only on a match. Near the end substr gives a shorter piece, which cannot equal
    // the word.
    bool literal(std::string_view word) {
        if (s_.substr(pos_, word.size()) != word) return false;
        pos_ += word.size();
        return true;
    }

    bool parse_value(value& out, int depth) {
        // The outermost value has depth 0, so 513 nested arrays parse and one more fails. This
        // bounds the stack that hostile or broken text could use up.
        if (depth > 512) return false;
        skip_ws();
        if (pos_ >= s_.size()) return false;
        char c = s_[pos_];
        if (c == '{') return parse_object(out, depth);
        if (c == '[') return parse_array(out, depth);
        if (c == '"') {
            std::u16string str;
            if (!parse_string(str)) return false;
            out = value::string(std::move(str));
            return true;
        }
        if (literal("true")) {
            out = value::boolean(true);
            return true;
        }
        if (literal("false")) {
            out = value::boolean(false);
            return true;
        }
        if (literal("null")) {
            out = value::null();
            return true;
        }
        // Whatever matched nothing above is tried as a number, which fails on text without a
        // digit, such as a stray bracket or comma.
        return parse_number(out);
    }

    // Takes an optional minus, digits, then an optional fraction and exponent. Each part needs a
    // digit, so "1." and "1e" fail.
    bool parse_number(value& out) {
        std::size_t start = pos_;
        if (pos_ < s_.size() && s_[pos_] == '-') ++pos_;
        std::size_t digits = pos_;
        while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
        if (pos_ == digits) return false;
        bool integral = true;
        if (pos_ < s_.size() && s_[pos_] == '.') {
            integral = false;
            ++pos_;
            std::size_t f = pos_;
            while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
            if (pos_ == f) return false;
        }
        if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
            integral = false;
            ++pos_;
            if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
            std::size_t e = pos_;
            while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
            if (pos_ == e) return false;
        }
        // strtod and strtoll read up to a NUL, which a view does not promise, hence the copy.
        std::string text(s_.substr(start, pos_ - start));
        double d = std::strtod(text.c_str(), nullptr);
        if (integral) {
            errno = 0;
            long long ll = std::strtoll(text.c_str(), nullptr, 10);
            // strtoll sets errno when the digits do not fit 64 bits. So 2147483648 becomes an
            // int64, while 9223372036854775808 falls through and becomes a double.
            if (errno == 0) {
                if (ll >= std::numeric_limits<int32_t>::min() && ll <= std::numeric_limits<int32_t>::max())
                    out = value::integer(static_cast<int32_t>(ll));
                else out = value::int64(ll);
                return true;
            }
        } else if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9007199254740992.0) {
            // Script numbers are doubles: an integral one is an integer.
            auto ll = static_cast<int64_t>(d);
            // Reached by texts such as 1e3 or 2.0, which become the integers 1000 and 2. The bound
            // of 2^53 keeps to the range where a double holds every integer exactly, so 1e16 stays
            // a double.
            if (ll >= std::numeric_limits<int32_t>::min() && ll <= std::numeric_limits<int32_t>::max())
                out = value::integer(static_cast<int32_t>(ll));
            else out = value::int64(ll);
            return true;
        }
        out = value::number(d);
        return true;
    }

    static int hex(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    bool parse_string(std::u16string& out) {
        ++pos_;  // opening quote
        std::string raw;
        while (pos_ < s_.size()) {
            char c = s_[pos_++];
            if (c == '"') {
                base::text_to_utf16(raw.data(), raw.size(), out);
                return true;
            }
            // JSON wants control characters escaped, so a bare line break in a string fails the
            // parse. The cast keeps non-ASCII bytes from counting as negative.
            if (static_cast<unsigned char>(c) < 0x20) return false;
            if (c != '\\') {
                raw.push_back(c);
                continue;
            }
            if (pos_ >= s_.size()) return false;
            char e = s_[pos_++];
            switch (e) {
            case '"': raw.push_back('"'); break;
            case '\\': raw.push_back('\\'); break;
            case '/': raw.push_back('/'); break;
            case 'b': raw.push_back('\b'); break;
            case 'f': raw.push_back('\f'); break;
            case 'n': raw.push_back('\n'); break;
            case 'r': raw.push_back('\r'); break;
            case 't': raw.push_back('\t'); break;
            case 'u': {
                // Flush what came before, then add the UTF-16 unit directly
                // (lone surrogates survive as the script had them).
                base::text_to_utf16(raw.data(), raw.size(), out);
                raw.clear();
                // Checked before the loop, which reads four characters without looking at the end.
                if (pos_ + 4 > s_.size()) return false;
                int unit = 0;
                for (int k = 0; k < 4; ++k) {
                    int h = hex(s_[pos_ + k]);
                    if (h < 0) return false;
                    // For 0041 unit goes 0, 0, 4, 65, the letter A. A pair such as d83d and de00
                    // arrives as two escapes and needs no joining, since its units land side by
                    // side in out.
                    unit = unit * 16 + h;
                }
                pos_ += 4;
                out.push_back(static_cast<char16_t>(unit));
                break;
            }
            default: return false;
            }
        }
        // The text ended before the closing quote.
        return false;
    }

    bool parse_array(value& out, int depth) {
        ++pos_;
        out = value::array();
        skip_ws();
        if (pos_ < s_.size() && s_[pos_] == ']') {
            ++pos_;
            return true;
        }
        while (true) {
            value item;
            // After a comma a value is required, so "[1,]" fails here when parse_number meets the
            // bracket.
            if (!parse_value(item, depth + 1)) return false;
            out.append(std::move(item));
            skip_ws();
            if (pos_ >= s_.size()) return false;
            if (s_[pos_] == ',') {
                ++pos_;
                continue;
            }
            if (s_[pos_] == ']') {
                ++pos_;
                return true;
            }
            return false;
        }
    }

    // Entries keep the order in which keys first appear, and index maps each key to its position,
    // which spares a scan of the entries per key. {"a":1,"b":2,"a":3} gives a as 3, then b as 2.
    // The keys end up distinct, as map_of requires.
    bool parse_object(value& out, int depth) {
        ++pos_;
        value::map_items entries;
        std::unordered_map<std::u16string, std::size_t> index;  // a repeated key keeps its last value
        skip_ws();
        if (pos_ < s_.size() && s_[pos_] == '}') {
            ++pos_;
            out = value::map_of({});
            return true;
        }
        while (true) {
            skip_ws();
            if (pos_ >= s_.size() || s_[pos_] != '"') return false;
            std::u16string key;
            if (!parse_string(key)) return false;
            skip_ws();
            if (pos_ >= s_.size() || s_[pos_] != ':') return false;
            ++pos_;
            value item;
            if (!parse_value(item, depth + 1)) return false;
            // The key is copied into index because the next line moves it into entries.
            // entries.size() is the position a new entry is about to take; for a repeated key
            // emplace changes nothing and it points to the earlier position.
            auto [it, fresh] = index.emplace(key, entries.size());
            if (fresh) entries.emplace_back(std::move(key), std::move(item));
            else entries[it->second].second = std::move(item);
            skip_ws();
            if (pos_ >= s_.size()) return false;
            if (s_[pos_] == ',') {
                ++pos_;
                continue;
            }
            if (s_[pos_] == '}') {
                ++pos_;
                out = value::map_of(std::move(entries));
                return true;
            }
            return false;
        }
    }
};

}  // namespace

// Undefined and functions come out as null here; to_wstring gives undefined its empty text before
// it gets this far.
std::string value::to_json() const {
    std::string out;
    write_value(out, *this, 0);
    return out;
}

value value::parse(std::string_view json) {
    value v;
    parser p(json);
    // A failed parse may leave v partly filled, so a new undefined is returned instead. The text
    // null gives a null value, which lets callers tell it from a failure.
    if (!p.parse(v)) return {};
    return v;
}

value value::parse(std::u16string_view json) { return parse(base::utf16_to_utf8(json)); }

}  // namespace kit
