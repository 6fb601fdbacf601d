/*
 * Turns sd-bus messages into trees of TBusValue and writes such trees back. Reading descends from
 * ReadBusValues through ReadAll to ReadOne, which returns to ReadAll or ReadElements for the items
 * of a container; one TBudget passed by reference sums the cost over every depth. Writing mirrors
 * this, with AppendBusValues and AppendOne calling each other. Nothing rewinds the message, so
 * after a false it stands part way through.
 */
#include "platform/dbus/BusMessage.h"

#include <systemd/sd-bus.h>

namespace quarn {

namespace {

// What one message has left to read under its limits.
struct TBudget {
    // Null means no limits, yet Spend still adds up Bytes so that the cost can be reported.
    const TArgumentLimits* Limits = nullptr;
    // Counts array elements over the whole read, nested arrays included: with MaxTotalItems at 10,
    // an array of 6 passes and a following one of 5 makes 11 and fails.
    uint64_t Items = 0;
    uint64_t Bytes = 0;

    // False once the values read cost more than allowed.
    bool Spend(const TBusValue& value)
    {
        Bytes += BusValueCost(value);
        return !Limits || Bytes <= Limits->MaxBytes;
    }

    // False when an array of Count more elements is more than allowed.
    bool Take(uint64_t count)
    {
        if (!Limits)
            return true;
        Items += count;
        return count <= Limits->MaxArrayItems && Items <= Limits->MaxTotalItems;
    }
};

bool ReadAll(sd_bus_message* m, TBusValues& values, TBudget& budget);
bool ReadOne(sd_bus_message* m, char type, const char* contents, TBusValue& value, TBudget& budget);

// An array of fixed-size numbers in one copy, measured before it is made.
bool ReadPacked(sd_bus_message* m, char element, TBusValue& value, TBudget& budget)
{
    const void* data = nullptr;
    size_t size = 0;
    // sd-bus lends a pointer into the message and a size in bytes: 12 bytes at a FixedSize of 4
    // make 3 elements.
    if (sd_bus_message_read_array(m, element, &data, &size) < 0 || size % TBusValue::FixedSize(element) != 0)
        return false;
    const size_t count = size / TBusValue::FixedSize(element);
    if (!budget.Take(count))
        return false;
    value = TBusValue::PackedArray(element, data, count);
    return true;
}

// The elements of an array entered, one value each, counted as they come.
bool ReadElements(sd_bus_message* m, TBusValues& items, TBudget& budget)
{
    for (;;) {
        char type = 0;
        const char* contents = nullptr;
        // Zero marks the end of the container, a negative result a broken message.
        const int r = sd_bus_message_peek_type(m, &type, &contents);
        if (r < 0)
            return false;
        if (r == 0)
            return true;
        // Take(1) sees one element at a time, so the length of this array is checked here as well:
        // with MaxArrayItems at 3, the fourth element finds three items and is refused before it
        // is read.
        if (!budget.Take(1) || (budget.Limits && items.size() >= budget.Limits->MaxArrayItems))
            return false;
        TBusValue item;
        if (!ReadOne(m, type, contents, item, budget) || !budget.Spend(item))
            return false;
        items.push_back(std::move(item));
    }
}

bool ReadOne(sd_bus_message* m, char type, const char* contents, TBusValue& value, TBudget& budget)
{
    value.Type = type;
    switch (type) {
    // sd-bus writes as many bytes as the type needs, so narrow numbers are read into a variable of
    // that width and then widened.
    case 'y': {
        uint8_t v = 0;
        if (sd_bus_message_read_basic(m, type, &v) < 0)
            return false;
        value.Int = v;
        return true;
    }
    case 'b': {
        // sd-bus stores a boolean as an int; a bool would be too small for it.
        int v = 0;
        if (sd_bus_message_read_basic(m, type, &v) < 0)
            return false;
        value.Int = v ? 1 : 0;
        return true;
    }
    case 'n': {
        int16_t v = 0;
        if (sd_bus_message_read_basic(m, type, &v) < 0)
            return false;
        value.Int = v;
        return true;
    }
    case 'i': {
        int32_t v = 0;
        if (sd_bus_message_read_basic(m, type, &v) < 0)
            return false;
        value.Int = v;
        return true;
    }
    case 'x':
        return sd_bus_message_read_basic(m, type, &value.Int) >= 0;
    case 'q': {
        uint16_t v = 0;
        if (sd_bus_message_read_basic(m, type, &v) < 0)
            return false;
        value.UInt = v;
        return true;
    }
    case 'u': {
        uint32_t v = 0;
        if (sd_bus_message_read_basic(m, type, &v) < 0)
            return false;
        value.UInt = v;
        return true;
    }
    case 't':
        return sd_bus_message_read_basic(m, type, &value.UInt) >= 0;
    case 'd':
        return sd_bus_message_read_basic(m, type, &value.Real) >= 0;
    case 's':
    case 'o':
    case 'g': {
        const char* v = nullptr;
        if (sd_bus_message_read_basic(m, type, &v) < 0)
            return false;
        value.Text = v ? v : "";
        return true;
    }
    case 'a':
    case 'r':
    case 'e':
    case 'v': {
        // Only an element signature of one code with a fixed size is read packed: "u" may be,
        // while "(ii)" and "ay" go element by element, and the inner arrays of "ay" may then be
        // packed in turn.
        if (type == 'a' && contents && contents[0] != 0 && contents[1] == 0 && TBusValue::FixedSize(contents[0]))
            return ReadPacked(m, contents[0], value, budget);
        if (sd_bus_message_enter_container(m, type, contents) <= 0)
            return false;
        // An empty array has no items to tell its element type, so the signature is kept.
        if (type == 'a' || type == 'v')
            value.Text = contents ? contents : "";
        if (!(type == 'a' ? ReadElements(m, value.Items, budget) : ReadAll(m, value.Items, budget)))
            return false;
        // Leaving fails while items remain unread, and a variant holds exactly one value.
        return sd_bus_message_exit_container(m) >= 0 && (type != 'v' || value.Items.size() == 1);
    }
    default: // file descriptors and anything newer
        return false;
    }
}

// The inverse of ReadOne. The casts keep only the low bits, so a value has to fit its Type: an Int
// of 300 under 'y' goes out as 44.
bool AppendOne(sd_bus_message* m, const TBusValue& value)
{
    switch (value.Type) {
    case 'y': {
        const uint8_t v = static_cast<uint8_t>(value.Int);
        return sd_bus_message_append_basic(m, 'y', &v) >= 0;
    }
    case 'b': {
        const int v = value.Int ? 1 : 0;
        return sd_bus_message_append_basic(m, 'b', &v) >= 0;
    }
    case 'n': {
        const int16_t v = static_cast<int16_t>(value.Int);
        return sd_bus_message_append_basic(m, 'n', &v) >= 0;
    }
    case 'i': {
        const int32_t v = static_cast<int32_t>(value.Int);
        return sd_bus_message_append_basic(m, 'i', &v) >= 0;
    }
    case 'x':
        return sd_bus_message_append_basic(m, 'x', &value.Int) >= 0;
    case 'q': {
        const uint16_t v = static_cast<uint16_t>(value.UInt);
        return sd_bus_message_append_basic(m, 'q', &v) >= 0;
    }
    case 'u': {
        const uint32_t v = static_cast<uint32_t>(value.UInt);
        return sd_bus_message_append_basic(m, 'u', &v) >= 0;
    }
    case 't':
        return sd_bus_message_append_basic(m, 't', &value.UInt) >= 0;
    case 'd':
        return sd_bus_message_append_basic(m, 'd', &value.Real) >= 0;
    case 's':
    case 'o':
    case 'g':
        return sd_bus_message_append_basic(m, value.Type, value.Text.c_str()) >= 0;
    case 'a':
    case 'v':
    case 'r':
    case 'e': {
        if (value.IsPacked)
            return value.Type == 'a' && value.Text.size() == 1 && TBusValue::FixedSize(value.Text[0]) &&
                   value.Packed.size() % TBusValue::FixedSize(value.Text[0]) == 0 &&
                   sd_bus_message_append_array(m, value.Text[0], value.Packed.data(), value.Packed.size()) >= 0;
        std::string contents = value.Type == 'a' || value.Type == 'v' ? value.Text : value.Signature();
        // sd-bus wants the signature without its outer brackets: "(su)" becomes "su".
        if (value.Type == 'r' || value.Type == 'e')
            contents = contents.substr(1, contents.size() - 2);
        if (sd_bus_message_open_container(m, value.Type, contents.c_str()) < 0)
            return false;
        if (!AppendBusValues(m, value.Items))
            return false;
        return sd_bus_message_close_container(m) >= 0;
    }
    default:
        return false;
    }
}

} // namespace

namespace {

// The loop for everything but array elements: the signature fixes how many values come, so they
// are charged by cost and not as items.
bool ReadAll(sd_bus_message* m, TBusValues& values, TBudget& budget)
{
    for (;;) {
        char type = 0;
        const char* contents = nullptr;
        const int r = sd_bus_message_peek_type(m, &type, &contents);
        if (r < 0)
            return false;
        if (r == 0)
            return true;
        TBusValue value;
        if (!ReadOne(m, type, contents, value, budget) || !budget.Spend(value))
            return false;
        values.push_back(std::move(value));
    }
}

} // namespace

bool ReadBusValues(sd_bus_message* m, TBusValues& values, const TArgumentLimits* limits, uint64_t* cost)
{
    TBudget budget{limits};
    const bool read = ReadAll(m, values, budget);
    // Added after a failed read too, and onto the caller's total, which must therefore be set
    // beforehand.
    if (cost)
        *cost += budget.Bytes;
    return read;
}

// Stops at the first value refused; those before it are already in the message.
bool AppendBusValues(sd_bus_message* m, const TBusValues& values)
{
    for (const TBusValue& value : values)
        if (!AppendOne(m, value))
            return false;
    return true;
}

} // namespace quarn
