/*
 * Matches a UTF-16 text against a pattern by walking both together, one code unit at a time. A
 * star makes match_here call itself for each place where the rest could start, and parse_set turns
 * a bracket set into a table of code units. The pattern ends at its zero, the text at its length.
 */
#include "platform/kit/wildcard.h"

#include <bitset>
#include <memory>

namespace kit {

namespace {

// Parses a set starting after '['; returns the position after ']' or nullptr
// when the set is not closed.
const char16_t* parse_set(const char16_t* p, std::bitset<65536>& set, bool& negate) {
    // "[a-]" holds 'a' and '-', because a '-' just before ']' is no range. "[]" is empty and
    // matches nothing, "[^]" matches any unit.
    negate = false;
    if (*p == u'^') {
        negate = true;
        ++p;
    }
    if (*p == u'-') {
        set.set(u'-');
        ++p;
    }
    while (*p && *p != u']') {
        if (p[1] == u'-' && p[2] && p[2] != u']') {
            // The counter is wider than the units, so a range ending at 0xFFFF still ends the
            // loop.
            for (char32_t c = p[0]; c <= p[2]; ++c) set.set(c);
            p += 3;
        } else {
            set.set(*p);
            ++p;
        }
    }
    return *p == u']' ? p + 1 : nullptr;
}

bool match_here(const char16_t* p, const char16_t* t, const char16_t* end) {
    while (*p) {
        if (*p == u'*') {
            while (*p == u'*') ++p;
            if (!*p) return true;
            // For "a*c" on "abcbc" the first 'c' fails because text is left over, and the last one
            // matches.
            for (const char16_t* s = t; s <= end; ++s)
                if (match_here(p, s, end)) return true;
            return false;
        }
        if (t == end) return false;
        if (*p == u'?') {
            ++p;
        } else if (*p == u'#') {
            if (*t < u'0' || *t > u'9') return false;
            ++p;
        } else if (*p == u'[') {
            // The table takes 8 KB, so it goes on the heap and not into each recursive frame.
            auto set = std::make_unique<std::bitset<65536>>();
            bool negate;
            const char16_t* next = parse_set(p + 1, *set, negate);
            if (!next) return false;
            // For "[^0-9]" and '5' both sides are true, so it fails; 'a' differs and passes.
            if (set->test(*t) == negate) return false;
            p = next;
        } else {
            if (*p != *t) return false;
            ++p;
        }
        ++t;
    }
    return t == end;
}

}  // namespace

int wildcard_match(const char16_t* pattern, const char16_t* text, std::size_t length) {
    if (!pattern || (!text && length)) return -1;
    return match_here(pattern, text, text + length) ? 0 : -1;
}

}  // namespace kit
