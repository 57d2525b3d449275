/*
 * Builds, reads and compares the tagged values that pass between pages and native code. A factory
 * sets the type tag and then either the inline word or the shared pointer, and accessors check the
 * tag before casting that untyped pointer back. Copies share the pointer, so appending through one
 * copy of an array shows in the others. An integer array starts as a block of plain numbers, which
 * arr_ turns into values once, for all copies, when a caller needs real items.
 */
#include "platform/kit/value.h"

#include <cmath>
#include <cstdio>

#include "platform/base/utf_convert.h"

namespace kit {

namespace {
// A single lasting object, so get_string can return a reference even when the value holds no text.
const std::u16string& empty_text() {
    static const std::u16string empty;
    return empty;
}
}  // namespace

value value::null() {
    value v;
    v.type_ = value_type::null;
    return v;
}
value value::boolean(bool b) {
    value v;
    v.type_ = value_type::boolean;
    v.int_ = b ? 1 : 0;
    return v;
}
value value::integer(int32_t i) {
    value v;
    v.type_ = value_type::integer;
    v.int_ = i;
    return v;
}
value value::int64(int64_t i) {
    value v;
    v.type_ = value_type::int64;
    v.int_ = i;
    return v;
}
value value::number(double d) {
    value v;
    v.type_ = value_type::floating;
    v.dbl_ = d;
    return v;
}

value value::string(std::u16string s) {
    value v;
    v.type_ = value_type::string;
    v.ptr_ = std::make_shared<std::u16string>(std::move(s));
    return v;
}

value value::from_utf8(std::string_view s) { return string(base::text_to_utf16(s)); }

value value::make_error(std::string_view text) { return error16(base::text_to_utf16(text)); }

// An error is stored exactly like a string and differs only in its tag, which is why get_string
// can read both.
value value::error16(std::u16string s) {
    value v = string(std::move(s));
    v.type_ = value_type::error;
    return v;
}

value value::array() {
    value v;
    v.type_ = value_type::array;
    v.ptr_ = std::make_shared<array_items>();
    return v;
}
value value::map() {
    value v;
    v.type_ = value_type::map;
    v.ptr_ = std::make_shared<map_items>();
    return v;
}

value value::array_of(array_items items) {
    value v;
    v.type_ = value_type::array;
    v.ptr_ = std::make_shared<array_items>(std::move(items));
    return v;
}

// Keys are not checked here. With a repeated key, get_item and set_item would reach only the first
// entry.
value value::map_of(map_items entries) {
    value v;
    v.type_ = value_type::map;
    v.ptr_ = std::make_shared<map_items>(std::move(entries));
    return v;
}

// A null handle gives undefined, so a value tagged as a function made here has a handle to call.
value value::function(std::shared_ptr<function_handle> f) {
    value v;
    if (!f) return v;
    v.type_ = value_type::function;
    v.ptr_ = std::move(f);
    return v;
}

bool value::has_integer_data() const {
    return type_ == value_type::boolean || type_ == value_type::integer || type_ == value_type::int64;
}

// Kinds without a number give 0. An int64 beyond 2^53 may be rounded.
double value::get_double() const {
    if (type_ == value_type::floating) return dbl_;
    return static_cast<double>(get_int64());
}

const std::u16string& value::get_string() const {
    return (ptr_ && (is_string() || is_error())) ? *str_() : empty_text();
}

// In mode 0 numbers, arrays, maps and functions break out of the switch and share the JSON path.
// The string ab gives ab in mode 0 and "ab" with its quotes in mode 1.
std::u16string value::to_wstring(int mode) const {
    if (mode == 0) {
        switch (type_) {
        case value_type::undefined: return {};
        case value_type::string:
        case value_type::error: return get_string();
        case value_type::null: return u"null";
        case value_type::boolean: return int_ ? u"true" : u"false";
        case value_type::integer:
        case value_type::int64:
        case value_type::floating:
        case value_type::array:
        case value_type::map:
        case value_type::function: break;
        }
    } else if (type_ == value_type::undefined) {
        return {};
    }
    return base::text_to_utf16(to_json());
}

std::string value::to_utf8() const { return base::utf16_to_utf8(to_wstring(0)); }

namespace {
// The numbers until an item is asked for, then the values made of them.
struct int_block {
    std::vector<int32_t> ints;
    value::array_items items;
    bool expanded = false;
};
}  // namespace

value value::int_array(std::vector<int32_t> items) {
    value v;
    v.type_ = value_type::array;
    // Tells compact_ints and arr_ that ptr_ points to an int_block, not to array_items. Both cast
    // without any other check, so flag and pointer must be set together.
    v.compact_ = true;
    auto block = std::make_shared<int_block>();
    block->ints = std::move(items);
    v.ptr_ = std::move(block);
    return v;
}

// The pointer is good only until the block is expanded through any copy, because arr_ then empties
// the numbers.
const std::vector<int32_t>* value::compact_ints() const {
    if (!compact_) return nullptr;
    const auto* block = static_cast<const int_block*>(ptr_.get());
    return block->expanded ? nullptr : &block->ints;
}

// Const, yet it may rewrite the shared block: the first call makes a value of each number, and
// later calls return the same items.
value::array_items* value::arr_() const {
    if (type_ != value_type::array) return nullptr;
    if (!compact_) return static_cast<array_items*>(ptr_.get());
    auto* block = static_cast<int_block*>(ptr_.get());
    if (!block->expanded) {
        block->items.reserve(block->ints.size());
        for (int32_t i : block->ints) block->items.push_back(integer(i));
        block->ints = {};
        block->expanded = true;
    }
    return &block->items;
}

// The compact form is asked first, since arr_ would expand the block just to count it.
std::size_t value::length() const {
    if (auto* ints = compact_ints()) return ints->size();
    if (auto* a = arr_()) return a->size();
    if (auto* m = map_()) return m->size();
    return 0;
}

value value::get_item(std::size_t index) const {
    if (auto* ints = compact_ints()) return index < ints->size() ? integer((*ints)[index]) : value();
    auto* a = arr_();
    if (!a || index >= a->size()) return {};
    return (*a)[index];
}

// A value that is not an array is replaced by a new one and loses what it held, while its former
// copies keep theirs.
void value::append(value v) {
    if (!arr_()) {
        *this = array();
    }
    arr_()->push_back(std::move(v));
}

const value::array_items* value::items() const { return arr_(); }

// Scans the entries in order. A missing key and a stored undefined look the same to the caller.
value value::get_item(std::string_view key) const {
    auto* m = map_();
    if (!m) return {};
    const std::u16string k = base::text_to_utf16(key);
    for (const auto& [name, v] : *m)
        if (name == k) return v;
    return {};
}

void value::set_item(std::string_view key, value v) {
    if (!map_()) {
        *this = map();
    }
    std::u16string k = base::text_to_utf16(key);
    auto* m = map_();
    for (auto& [name, old] : *m) {
        if (name == k) {
            // Replacing in place keeps the key's position, and so its place in the JSON text.
            old = std::move(v);
            return;
        }
    }
    m->emplace_back(std::move(k), std::move(v));
}

const value::map_items* value::entries() const { return map_(); }

std::shared_ptr<function_handle> value::get_function() const {
    if (type_ != value_type::function) return nullptr;
    return std::static_pointer_cast<function_handle>(ptr_);
}

value value::call_with(std::vector<value> args) const {
    if (auto f = get_function()) f->call(std::move(args));
    return {};
}

// integer(5) equals int64(5), but integer(1) equals neither boolean(true) nor number(1.0).
bool value::operator==(const value& o) const {
    if (type_ != o.type_) {
        // Integer kinds compare by their data, as script numbers do.
        if (has_integer_data() && o.has_integer_data() && !is_bool() && !o.is_bool()) return int_ == o.int_;
        return false;
    }
    switch (type_) {
    case value_type::undefined:
    case value_type::null: return true;
    case value_type::boolean:
    case value_type::integer:
    case value_type::int64: return int_ == o.int_;
    case value_type::floating: return dbl_ == o.dbl_;
    case value_type::string:
    case value_type::error: return get_string() == o.get_string();
    // The same pointer settles it without a walk or an expansion. Otherwise items are compared in
    // order, and for maps that includes the order of the entries.
    case value_type::array: return ptr_ == o.ptr_ || *arr_() == *o.arr_();
    case value_type::map: return ptr_ == o.ptr_ || *map_() == *o.map_();
    case value_type::function: return ptr_ == o.ptr_;
    }
    return false;
}

}  // namespace kit
