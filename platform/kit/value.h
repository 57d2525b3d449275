#pragma once
// The script value that crosses the bridge between pages and native code:
// undefined, null, bool, int32, int64, double, string (UTF-16), error,
// array, map and function. Arrays and maps share their contents when copied,
// as script objects do; a function value holds a handle into its page.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kit {

class value;

// A script function held by native code. call never blocks the calling
// thread: the host delivers the call on its UI thread.
class function_handle {
public:
    virtual ~function_handle() = default;
    virtual void call(std::vector<value> args) = 0;
};

enum class value_type { undefined, null, boolean, integer, int64, floating, string, error, array, map, function };

class value {
public:
    using array_items = std::vector<value>;
    using map_items = std::vector<std::pair<std::u16string, value>>;

    value() = default;

    static value null();
    static value boolean(bool b);
    static value integer(int32_t i);
    static value int64(int64_t i);
    static value number(double d);
    static value string(std::u16string s);
    static value from_utf8(std::string_view s);
    // An error value whose text is narrow (UTF-8) text.
    static value make_error(std::string_view text);
    static value error16(std::u16string s);
    static value array();
    // An array that takes the items as they are (no per-item append).
    static value array_of(array_items items);
    // An array of integers held as plain numbers until an item is asked for:
    // a million ticked handles reply without a million values.
    static value int_array(std::vector<int32_t> items);
    static value map();
    // A map of entries whose keys are already distinct.
    static value map_of(map_items entries);
    static value function(std::shared_ptr<function_handle> f);
    // JSON text to a value; undefined when the text does not parse.
    static value parse(std::string_view json);
    static value parse(std::u16string_view json);

    value_type type() const { return type_; }
    bool is_undefined() const { return type_ == value_type::undefined; }
    bool is_null() const { return type_ == value_type::null; }
    bool is_bool() const { return type_ == value_type::boolean; }
    bool is_int() const { return type_ == value_type::integer; }
    bool is_int64() const { return type_ == value_type::int64; }
    bool is_float() const { return type_ == value_type::floating; }
    bool is_string() const { return type_ == value_type::string; }
    bool is_error() const { return type_ == value_type::error; }
    bool is_array() const { return type_ == value_type::array; }
    bool is_map() const { return type_ == value_type::map; }
    bool is_function() const { return type_ == value_type::function; }
    // True for bool, int32 and int64: the kinds that hold integer data.
    bool has_integer_data() const;

    bool get_bool() const { return has_integer_data() && int_ != 0; }
    // Integer data; 0 when the value holds none.
    int32_t get_int() const { return has_integer_data() ? static_cast<int32_t>(int_) : 0; }
    int64_t get_int64() const { return has_integer_data() ? int_ : 0; }
    double get_double() const;
    // The characters of a string or error value; empty for other kinds.
    const std::u16string& get_string() const;

    // mode 0: a string's characters as they are, other kinds as simple text;
    // mode 1: a JSON literal. Undefined gives an empty text.
    std::u16string to_wstring(int mode = 0) const;
    std::string to_utf8() const;
    std::string to_json() const;

    // Arrays.
    std::size_t length() const;
    value get_item(std::size_t index) const;
    void append(value v);
    const array_items* items() const;
    // The numbers of an int_array not yet turned into values; null otherwise.
    const std::vector<int32_t>* compact_ints() const;

    // Maps.
    value get_item(std::string_view key) const;
    value get_item(const char* key) const { return get_item(std::string_view(key)); }
    void set_item(std::string_view key, value v);
    const map_items* entries() const;

    // Functions: the call is posted; the result is always undefined.
    value call_with(std::vector<value> args) const;
    value call1(value a) const { return call_with({std::move(a)}); }
    value call2(value a, value b) const { return call_with({std::move(a), std::move(b)}); }
    std::shared_ptr<function_handle> get_function() const;

    // Releases whatever the value holds; it becomes undefined.
    void clear() { *this = value(); }

    bool operator==(const value& other) const;

private:
    // One word of data and one shared pointer whose target the type names:
    // large arrays (a million ticked handles) stay a third of the size.
    std::u16string* str_() const { return static_cast<std::u16string*>(ptr_.get()); }
    // Turns the numbers of an int_array into values first.
    array_items* arr_() const;
    map_items* map_() const { return type_ == value_type::map ? static_cast<map_items*>(ptr_.get()) : nullptr; }

    value_type type_ = value_type::undefined;
    // Set when ptr_ holds an int_array's block, shared by every copy as arrays are.
    bool compact_ = false;
    union {
        int64_t int_ = 0;
        double dbl_;
    };
    std::shared_ptr<void> ptr_;
};

}  // namespace kit
