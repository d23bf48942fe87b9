// What the editor looks at while the story is stopped: the call stack,
// the scopes and their variables (objects into their properties,
// attributes and children, arrays into entries), expressions, and the
// sources. Everything comes from the debugger's records and lookups; the
// references handed out name what they expand and hold until the story
// goes on.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dap/dap.h"
#include "debug/debugging.h"
#include "objects/objects.h"
#include "vm/vm.h"

namespace nurlo::core {

namespace {

// The kind decides what a and b of a reference mean, and on_variables switches on it to build the
// list. reference_to packs it into the top byte of a 64-bit key, so its values must fit in eight
// bits. A kind added here needs a case in on_variables; on_set_variable refuses the kinds it does
// not name.
enum reference_kind : uint8_t {
    locals_of_frame = 1,  // a: the frame
    all_globals,
    one_object,           // a: the object
    attributes_of,        // a: the object
    children_of,          // a: the object
    property_words,       // a: the object, b: the property
    all_arrays,
    one_array,            // a: the array's symbol
    root_objects,
};

// References handed out at one stop, at most.
constexpr size_t reference_limit = 1u << 22;
// Entries of an array or property shown when the editor asks for no range.
constexpr int64_t default_entries = 1000;

// Object numbers run from 1 to object_count, so 0, which the tree links use for no object, is
// never taken for one.
bool is_object(machine_state& m, uint32_t value) { return value >= 1 && static_cast<int32_t>(value) <= object_count(m); }

// Accepts what can stand as one bare word in an expression: letters, digits and underscores, not
// starting with a digit. "x2" passes; "2x", "small key" and the empty string do not. The casts to
// unsigned char matter because the ctype functions are undefined for negative char values.
bool identifier(const std::string& text) {
    if (text.empty() || std::isdigit(static_cast<unsigned char>(text[0]))) return false;
    for (char c : text) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
    }
    return true;
}

// What follows the last slash: "lib/verbs.h" gives "verbs.h", and a path without a slash comes
// back whole.
std::string base_name(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// At least six hexadecimal digits after a dollar sign: 4660 becomes "$001234". Even a full 32-bit
// address needs only ten bytes with its terminator, so the buffer is never short.
std::string hex_address(uint32_t address) {
    char text[16];
    std::snprintf(text, sizeof text, "$%06X", static_cast<unsigned>(address));
    return text;
}

// The name an expression uses for an object: its own, else its number.
std::string object_word(machine_state& m, uint16_t object) {
    // A name with blanks or other signs in it could not be read back as one word, so such an
    // object goes by its number. The result is built into evaluateName and into watch expressions,
    // which are parsed again later.
    const char* name = number_name(*m.debugging, symbol_kind::object, object);
    return name && identifier(name) ? name : std::to_string(object);
}

// Text of nothing but blanks gives the empty string. Past that test some other character exists,
// so the search from the end always finds a place.
std::string trimmed(const std::string& text) {
    size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string::npos) return "";
    size_t end = text.find_last_not_of(" \t\r\n");
    return text.substr(start, end - start + 1);
}

}  // namespace

// --- Places ---------------------------------------------------------------

void dap_session::read_source_paths() {
    // Fills source_paths_ in step with the debugging file's sources: one entry for each, empty
    // when the path is missing or does not resolve. An unresolved source must still take its
    // place, since source_index and source_of_file use the same index for both lists.
    source_paths_.clear();
    if (!m_->debugging) return;
    for (const debug_source& s : m_->debugging->sources) {
        std::string absolute;
        if (!s.path.empty()) {
            // With a null second argument realpath allocates its result, which has to be freed
            // here once it is copied.
            if (char* resolved = realpath(s.path.c_str(), nullptr)) {
                absolute = resolved;
                std::free(resolved);
            }
        }
        source_paths_.push_back(absolute);
    }
}

// Finds the index of the source an editor means, or -1. A sourceReference in range decides at once
// and is the index plus one, as source_of_file hands it out. Otherwise the resolved path is
// compared with source_paths_, so that links and relative parts do not matter, and last the bare
// file name, ignoring case.
int dap_session::source_index(const json& source) {
    if (!m_ || !m_->debugging || !source.is_object()) return -1;
    const auto& sources = m_->debugging->sources;
    int64_t reference = argument_or<int64_t>(source, "sourceReference", 0);
    if (reference >= 1 && static_cast<size_t>(reference) <= sources.size()) return static_cast<int>(reference - 1);
    std::string path = argument_or<std::string>(source, "path", "");
    if (path.empty()) return -1;
    if (char* resolved = realpath(path.c_str(), nullptr)) {
        std::string absolute = resolved;
        std::free(resolved);
        for (size_t i = 0; i < source_paths_.size(); i++) {
            if (source_paths_[i] == absolute) return static_cast<int>(i);
        }
    }
    // A source not found where the debugging file points: by its name.
    std::string base = base_name(path);
    for (size_t i = 0; i < sources.size(); i++) {
        if (!sources[i].name.empty() && strcasecmp(base_name(sources[i].name).c_str(), base.c_str()) == 0) return static_cast<int>(i);
    }
    return -1;
}

// Describes a source in one of three ways. A file found on disk gets its path, which the editor
// opens itself. One known only by its lines gets a sourceReference, which on_source answers. One
// with neither is shown dimmed, with a hint on how to find it.
json dap_session::source_of_file(int file) {
    const debug_source& s = m_->debugging->sources[static_cast<size_t>(file)];
    json source = {{"name", base_name(s.name)}};
    if (static_cast<size_t>(file) < source_paths_.size() && !source_paths_[static_cast<size_t>(file)].empty()) {
        source["path"] = source_paths_[static_cast<size_t>(file)];
    } else if (!s.lines.empty()) {
        source["sourceReference"] = file + 1;
    } else {
        source["presentationHint"] = "deemphasize";
        source["origin"] = "not found: name its folder in sourceFolders";
    }
    return source;
}

// Frame ids are the frame's index plus one, and without a frameId the innermost frame is meant.
// With frame_index 3 the ids 1 to 4 are accepted, and the default 4 gives frame 3. Any other id
// throws.
int dap_session::frame_of(const json& arguments) {
    int64_t id = argument_or<int64_t>(arguments, "frameId", m_->frame_index + 1);
    if (id < 1 || id > m_->frame_index + 1) throw dap_error{"no frame " + std::to_string(id) + " in the stack"};
    return static_cast<int>(id - 1);
}

// Gives the id by which the editor later asks for a thing's contents. The same kind, a and b give
// the same id again, so repeated requests at one stop do not grow the list. Ids are positions in
// references_ plus one, because 0 tells the editor there is nothing to expand; 0 is also the
// answer once the limit is reached.
int32_t dap_session::reference_to(uint8_t kind, int32_t a, int32_t b) {
    // The kind takes the top byte, a the 32 bits from bit 16, and b the low 16 bits. Property 18
    // of object 5 is kind 6 in the top byte over 5 * 65536 + 18 = 327698. Only 16 bits of b take
    // part, so a b that needs more would share a key with another.
    uint64_t key = (uint64_t{kind} << 56) | (uint64_t{static_cast<uint32_t>(a)} << 16) | static_cast<uint16_t>(b);
    auto found = reference_keys_.find(key);
    if (found != reference_keys_.end()) return found->second;
    // Each names a thing of the story once, so they are bounded by the story.
    if (references_.size() >= reference_limit) return 0;
    // references_ and reference_keys_ grow together and must be emptied together: a key that
    // outlived the list would return an id past its end or one naming something else.
    references_.push_back({kind, a, b});
    int32_t id = static_cast<int32_t>(references_.size());
    reference_keys_.emplace(key, id);
    return id;
}

// Makes one line of a variables list. The hint drawn from hint_name decides both the words added
// after the number and whether it can be expanded: only a value hinted as an object, and in the
// range of object numbers, gets a reference. An empty evaluate_name leaves that field out.
json dap_session::value_entry(const std::string& name, uint16_t value, const std::string& hint_name, const std::string& evaluate_name) {
    value_hint hint = hint_of_name(hint_name);
    int32_t reference = hint == value_hint::object && is_object(*m_, value) ? reference_to(one_object, value) : 0;
    json entry = {{"name", name}, {"value", std::to_string(value) + meaning_of(*m_, value, hint)}, {"variablesReference", reference}};
    if (!evaluate_name.empty()) entry["evaluateName"] = evaluate_name;
    return entry;
}

// --- The stack and the scopes ---------------------------------------------

void dap_session::on_stack_trace(const json& r) {
    // Level 0 is the innermost frame, while frame numbers count up from the outermost. With
    // frame_index 4, startFrame 1 and levels 2, the answer holds frames 3 and 2 under ids 4 and 3.
    // A levels of 0 asks for all the rest, and totalFrames stays 5 whatever the range.
    machine_state& m = *m_;
    const json& a = arguments_of(r);
    int64_t start = argument_or<int64_t>(a, "startFrame", 0);
    int64_t levels = argument_or<int64_t>(a, "levels", 0);
    if (start < 0 || levels < 0) throw dap_error{"startFrame and levels are not negative"};
    int total = m.frame_index + 1;
    json frames = json::array();
    for (int64_t level = start; level < total && (levels == 0 || level < start + levels); level++) {
        int frame = m.frame_index - static_cast<int>(level);
        uint32_t at = frame_position(m, frame);
        const debug_routine* routine = m.debugging ? routine_at(*m.debugging, at) : nullptr;
        const debug_point* point = routine ? point_at(*m.debugging, *routine, at) : nullptr;
        json f = {{"id", frame + 1}, {"name", routine ? routine->name : hex_address(at)}, {"line", point ? point->line : 0},
                  {"column", point ? 1 : 0}, {"instructionPointerReference", hex_address(at)}};
        if (point) f["source"] = source_of_file(point->file);
        else f["presentationHint"] = "subtle";
        frames.push_back(f);
    }
    respond(r, {{"stackFrames", frames}, {"totalFrames", total}});
}

void dap_session::on_scopes(const json& r) {
    machine_state& m = *m_;
    // Elsewhere frame_of falls back to the innermost frame; here a missing frameId is refused
    // before it can.
    if (!arguments_of(r).contains("frameId")) throw dap_error{"scopes needs a frameId"};
    int frame = frame_of(arguments_of(r));
    json scopes = json::array();
    // The scopes are built only when there is a debugging file. The references made here are where
    // the expanding starts, and on_variables relies on that file being present when it is given
    // one.
    if (m.debugging) {
        auto scope = [&](const std::string& name, int32_t reference, const char* hint) {
            json s = {{"name", name}, {"variablesReference", reference}, {"expensive", false}};
            if (hint) s["presentationHint"] = hint;
            scopes.push_back(s);
        };
        scope("Locals", reference_to(locals_of_frame, frame), "locals");
        scope("Globals", reference_to(all_globals, 0), nullptr);
        // The object whose routine runs, as Inform's self names it.
        if (const debug_symbol* self = find_symbol(*m.debugging, "self", symbol_kind::global)) {
            uint16_t object = read_global(m, self->value);
            if (is_object(m, object)) scope("self: " + object_text(m, object), reference_to(one_object, object), nullptr);
        }
        scope("Objects", reference_to(root_objects, 0), nullptr);
        bool arrays = false;
        for (const debug_symbol& s : m.debugging->symbols) arrays = arrays || s.kind == symbol_kind::array;
        if (arrays) scope("Arrays", reference_to(all_arrays, 0), nullptr);
    }
    respond(r, {{"scopes", scopes}});
}

void dap_session::on_variables(const json& r) {
    machine_state& m = *m_;
    const json& a = arguments_of(r);
    int64_t id = a.at("variablesReference").get<int64_t>();
    if (id < 1 || static_cast<size_t>(id) > references_.size()) throw dap_error{"no variables are known by " + std::to_string(id)};
    int64_t start = argument_or<int64_t>(a, "start", 0);
    int64_t count = argument_or<int64_t>(a, "count", 0);
    if (start < 0 || count < 0) throw dap_error{"start and count are not negative"};
    // A copy, not a reference into the vector: building the list calls reference_to, which may
    // push to references_ and move its elements.
    reference ref = references_[static_cast<size_t>(id - 1)];
    const debug_info& info = *m.debugging;
    json list = json::array();
    // Entries of an array or a property, in the range asked for.
    int64_t first = start, last = count ? start + count : start + default_entries;
    switch (ref.kind) {
    case locals_of_frame: {
        uint32_t at = frame_position(m, ref.a);
        // A position inside no known routine leaves the list empty, which is an answer and not an
        // error.
        if (const debug_routine* routine = routine_at(info, at)) {
            for (const frame_local& local : frame_locals(m, *routine, ref.a)) list.push_back(value_entry(local.name, local.value, local.name, local.name));
        }
        break;
    }
    case all_globals:
        for (const debug_symbol* s : globals_in_order(m)) list.push_back(value_entry(s->name, read_global(m, s->value), s->name, s->name));
        break;
    case one_object: {
        uint16_t object = static_cast<uint16_t>(ref.a);
        std::string word = object_word(m, object);
        struct tree_link {
            const char* name;
            uint16_t value;
        };
        // The three links of the object tree, each with an expression that reads it again, such as
        // parent(lamp). A link of 0 has no object behind it, so it gets reference 0 and cannot be
        // expanded.
        for (tree_link link : {tree_link{"parent", object_parent(m, object)}, tree_link{"sibling", object_sibling(m, object)},
                               tree_link{"child", object_child(m, object)}}) {
            list.push_back({{"name", link.name}, {"value", object_text(m, link.value)},
                            {"variablesReference", link.value ? reference_to(one_object, link.value) : 0},
                            {"evaluateName", std::string(link.name) + "(" + word + ")"}});
        }
        int children = 0;
        // The second test ends the walk when sibling links form a ring in the story's memory: with
        // 10 objects it stops after counting 11 instead of going round for ever. The same bound
        // guards the walk under children_of.
        for (uint16_t c = object_child(m, object); c != 0 && children <= object_count(m); c = object_sibling(m, c)) children++;
        list.push_back({{"name", "children"}, {"value", std::to_string(children)},
                        {"variablesReference", children ? reference_to(children_of, object) : 0}, {"evaluateName", "children(" + word + ")"}});
        std::string attributes;
        std::vector<uint16_t> set = object_attributes(m, object);
        for (uint16_t attribute : set) attributes += (attributes.empty() ? "" : " ") + attribute_label(m, attribute);
        list.push_back({{"name", "attributes"}, {"value", set.empty() ? "none" : attributes},
                        {"variablesReference", set.empty() ? 0 : reference_to(attributes_of, object)}});
        for (const object_property& p : object_properties(m, object)) {
            std::string value = trimmed(property_data_text(m, p));
            int32_t reference = 0;
            json entry = {{"name", p.label}, {"value", value}};
            // Data longer than one word expands into its entries, so a length of 6 announces 3 of
            // them. One or two bytes are a single value, which leads straight to an object when
            // the property's label hints at one. Empty data is shown as text only.
            if (p.length > 2) {
                reference = reference_to(property_words, object, p.id);
                entry["indexedVariables"] = p.length / 2;
            } else if (p.length == 2 || p.length == 1) {
                uint16_t v = p.length == 1 ? read_memory_byte(m, p.address) : read_memory_word(m, p.address);
                if (hint_of_name(p.label) == value_hint::object && is_object(m, v)) reference = reference_to(one_object, v);
            }
            entry["variablesReference"] = reference;
            // A label that is not one plain word could not be parsed after the dot, so such a
            // property gets no evaluateName.
            if (identifier(p.label)) entry["evaluateName"] = word + "." + p.label;
            list.push_back(entry);
        }
        break;
    }
    case attributes_of:
        for (uint16_t attribute : object_attributes(m, static_cast<uint16_t>(ref.a))) {
            list.push_back({{"name", attribute_label(m, attribute)}, {"value", "set"}, {"variablesReference", 0}});
        }
        break;
    case children_of: {
        int seen = 0;
        for (uint16_t c = object_child(m, static_cast<uint16_t>(ref.a)); c != 0 && seen <= object_count(m); c = object_sibling(m, c), seen++) {
            list.push_back({{"name", object_word(m, c)}, {"value", object_text(m, c)}, {"variablesReference", reference_to(one_object, c)}});
        }
        break;
    }
    case property_words: {
        uint16_t object = static_cast<uint16_t>(ref.a);
        // The reference holds the property's number, not its address, so the data is looked up
        // again at each request.
        found_property p = any_property(m, object, static_cast<uint16_t>(ref.b));
        const char* label = number_name(info, symbol_kind::property, ref.b);
        int64_t words = static_cast<int64_t>(p.length / 2);
        for (int64_t i = first; i < words && i < last; i++) {
            // The property's name, when it has one, serves as the hint for each word, so entries
            // of a property that holds objects can be expanded in turn.
            uint16_t value = read_memory_word(m, p.address + 2 * static_cast<uint32_t>(i));
            list.push_back(value_entry("[" + std::to_string(i) + "]", value, label ? label : "", ""));
        }
        break;
    }
    case all_arrays:
        for (size_t i = 0; i < info.symbols.size(); i++) {
            const debug_symbol& s = info.symbols[i];
            // An element size of 0 would divide by zero, here and in the one_array case below,
            // which does not test for it. evaluate_text makes the same check before it hands out a
            // reference to an array.
            if (s.kind != symbol_kind::array || s.element == 0) continue;
            uint32_t entries = s.size / s.element;
            list.push_back({{"name", s.name},
                            {"value", std::to_string(entries) + (s.element == 2 ? " words at " : " bytes at ") + hex_address(static_cast<uint32_t>(s.value))},
                            {"variablesReference", reference_to(one_array, static_cast<int32_t>(i))},
                            {"indexedVariables", entries}});
        }
        break;
    case one_array: {
        const debug_symbol& s = info.symbols[static_cast<size_t>(ref.a)];
        int64_t entries = s.size / s.element;
        for (int64_t i = first; i < entries && i < last; i++) {
            // Entry 3 of an array of words lies 6 bytes past its start, that of an array of bytes
            // 3 bytes past it. The evaluateName below matches: --> for words, -> for bytes.
            uint32_t at = static_cast<uint32_t>(s.value) + static_cast<uint32_t>(i) * s.element;
            uint16_t value = s.element == 2 ? read_memory_word(m, at) : read_memory_byte(m, at);
            list.push_back(value_entry("[" + std::to_string(i) + "]", value, "", s.name + (s.element == 2 ? "-->" : "->") + std::to_string(i)));
        }
        break;
    }
    case root_objects:
        // The counter is wider than an object number: a 16-bit one would wrap to 0 after 65535 and
        // never pass a count that large.
        for (int32_t object = 1; object <= object_count(m); object++) {
            if (object_parent(m, static_cast<uint16_t>(object)) != 0) continue;
            uint16_t o = static_cast<uint16_t>(object);
            list.push_back({{"name", object_word(m, o)}, {"value", object_text(m, o)}, {"variablesReference", reference_to(one_object, o)}});
        }
        break;
    }
    // Paging of the lists that are not indexed by entry.
    if (ref.kind != property_words && ref.kind != one_array && (start > 0 || count > 0)) {
        json page = json::array();
        for (int64_t i = start; i < static_cast<int64_t>(list.size()) && (count == 0 || i < start + count); i++) page.push_back(list[static_cast<size_t>(i)]);
        list = page;
    }
    respond(r, {{"variables", list}});
}

// --- Expressions ----------------------------------------------------------

json dap_session::evaluate_text(const std::string& given, int frame, std::string* message) {
    machine_state& m = *m_;
    std::string text = trimmed(given);
    // Failure is a null json with the reason left in message. The comma puts both into one return:
    // the text is stored first, then the null value is returned. on_evaluate tests for null and
    // reports the message.
    if (!m.debugging) return *message = "No debugging file: expressions need its names.", json();
    if (text.empty()) return *message = "Give an expression.", json();
    uint32_t at = frame_position(m, frame);
    const debug_routine* scope = routine_at(*m.debugging, at);
    // A bare name of an object, a class or an array is the thing itself,
    // unless a local or a global has the name.
    bool variable = find_symbol(*m.debugging, text, symbol_kind::global) != nullptr;
    if (scope) {
        for (const std::string& local : scope->locals) variable = variable || strcasecmp(local.c_str(), text.c_str()) == 0;
    }
    // Only a single bare word is looked up as a thing; something like lamp.size is no identifier
    // and goes to the expression parser below. An object is tried first, then a class, then an
    // array.
    if (identifier(text) && !variable) {
        const debug_symbol* s = find_symbol(*m.debugging, text, symbol_kind::object);
        if (!s) s = find_symbol(*m.debugging, text, symbol_kind::class_);
        if (s && is_object(m, static_cast<uint32_t>(s->value))) {
            uint16_t object = static_cast<uint16_t>(s->value);
            return {{"result", object_text(m, object)}, {"variablesReference", reference_to(one_object, object)}};
        }
        if (const debug_symbol* array = find_symbol(*m.debugging, text, symbol_kind::array); array && array->element) {
            // The reference keeps the symbol's index in the debugging file's list, found by
            // subtracting the list's start from the pointer. This holds only while find_symbol
            // returns a pointer into that same vector.
            int32_t index = static_cast<int32_t>(array - m.debugging->symbols.data());
            uint32_t entries = array->size / array->element;
            return {{"result", "array of " + std::to_string(entries) + (array->element == 2 ? " words at " : " bytes at ") +
                                   hex_address(static_cast<uint32_t>(array->value))},
                    {"variablesReference", reference_to(one_array, index)},
                    {"indexedVariables", entries}};
        }
    }
    debug_expression e;
    uint16_t value;
    // The order matters: the expression is evaluated only if it parsed, and value is read only if
    // both steps succeeded. Whichever step fails first leaves its reason in message.
    if (!parse_expression(m, text, scope, &e, message) || !evaluate_expression(m, e, frame, &value, message)) return json();
    value_hint hint = hint_of_expression(m, e);
    int32_t reference = hint == value_hint::object && is_object(m, value) ? reference_to(one_object, value) : 0;
    return {{"result", std::to_string(value) + meaning_of(m, value, hint)}, {"variablesReference", reference}};
}

void dap_session::on_evaluate(const json& r) {
    const json& a = arguments_of(r);
    std::string expression = a.at("expression").get<std::string>();
    std::string context = argument_or<std::string>(a, "context", "hover");
    // The modes in which expressions may be evaluated; in the others the request fails further
    // down.
    bool quiet = mode_ == mode::stopped || mode_ == mode::waiting || mode_ == mode::configuring;
    // In the console a line is input for the story unless it starts with a question mark. "north"
    // is given to the story, while "?score" has its first character removed and is evaluated.
    // Other contexts, such as hover, pass the expression as it is.
    if (context == "repl" && (expression.empty() || expression[0] != '?')) {
        // A line for the story, when it waits for one.
        if (mode_ != mode::waiting) return respond(r, {{"result", "the story is running"}, {"variablesReference", 0}});
        // The story gets one line: "north\nsouth" is cut to "north", and what remains is cut again
        // to longest_input. Setting resume_ then marks that the story is to go on with this input.
        size_t end = expression.find_first_of("\r\n");
        input_line_ = expression.substr(0, end == std::string::npos ? expression.size() : end);
        if (input_line_.size() > longest_input) input_line_.resize(longest_input);
        resume_ = resume::input;
        return respond(r, {{"result", ""}, {"variablesReference", 0}});
    }
    if (mode_ == mode::ended) return fail(r, "the story has ended");
    if (!quiet) return fail(r, "the story is running");
    if (context == "repl") expression.erase(0, 1);
    int frame = frame_of(a);
    std::string message;
    json value = evaluate_text(expression, frame, &message);
    if (value.is_null()) return fail(r, message);
    respond(r, value);
}

void dap_session::on_set_variable(const json& r) {
    machine_state& m = *m_;
    const json& a = arguments_of(r);
    int64_t id = a.at("variablesReference").get<int64_t>();
    std::string name = a.at("name").get<std::string>();
    std::string value_text = a.at("value").get<std::string>();
    if (id < 1 || static_cast<size_t>(id) > references_.size()) throw dap_error{"no variables are known by " + std::to_string(id)};
    if (!m.debugging) throw dap_error{"no debugging file"};
    reference ref = references_[static_cast<size_t>(id - 1)];
    // The names in the new value are read in the frame whose locals are being set, or else in the
    // innermost frame.
    int frame = ref.kind == locals_of_frame ? ref.a : m.frame_index;
    const debug_routine* scope = routine_at(*m.debugging, frame_position(m, frame));
    std::string message;
    value_place place{place_kind::none, 0};
    std::string target;
    size_t index = 0;
    bool entry = name.size() > 2 && name.front() == '[' && name.back() == ']';
    if (entry) index = std::strtoul(name.c_str() + 1, nullptr, 10);
    // Each kind of list turns the name back into something that can be written. Most become
    // expression text, such as 12.capacity for a property of object 12 or table-->3 for an array
    // entry, and are parsed below. A word of a property gets its place in memory directly, so its
    // index is checked against the length here.
    switch (ref.kind) {
    case locals_of_frame:
    case all_globals: target = name; break;
    case one_object: target = std::to_string(ref.a) + "." + name; break;
    case one_array:
        if (!entry) throw dap_error{"an array's entries are named [N]"};
        target = m.debugging->symbols[static_cast<size_t>(ref.a)].name + (m.debugging->symbols[static_cast<size_t>(ref.a)].element == 2 ? "-->" : "->") +
                 std::to_string(index);
        break;
    case property_words: {
        found_property p = any_property(m, static_cast<uint16_t>(ref.a), static_cast<uint16_t>(ref.b));
        if (!entry || index >= p.length / 2) throw dap_error{"no entry " + name + " in the property"};
        place = value_place{place_kind::word, p.address + 2 * static_cast<uint32_t>(index)};
        break;
    }
    default: throw dap_error{"these variables cannot be set"};
    }
    debug_expression target_expression, value_expression;
    uint16_t value;
    // Each step runs only if the one before it succeeded, and the write comes last, so a target or
    // value that does not parse or evaluate changes nothing. When place was filled in above, the
    // target is not parsed at all.
    bool placed = place.kind != place_kind::none ||
                  (parse_expression(m, target, scope, &target_expression, &message) && expression_place(m, target_expression, frame, &place, &message));
    if (!placed || !parse_expression(m, value_text, scope, &value_expression, &message) ||
        !evaluate_expression(m, value_expression, frame, &value, &message) || !write_place(m, place, value, &message)) {
        return fail(r, message);
    }
    uint16_t written = value;
    // The answer shows what the place now holds, not what was asked for, since a byte can only
    // hold 0 to 255. target_expression is evaluated only for places outside memory, and those
    // always came from a parsed target.
    if (place.kind == place_kind::word) written = read_memory_word(m, place.where);
    else if (place.kind == place_kind::byte) written = read_memory_byte(m, place.where);
    else evaluate_expression(m, target_expression, frame, &written, &message);
    respond(r, {{"value", std::to_string(written) + meaning_of(m, written, hint_of_name(name))}});
}

void dap_session::on_data_breakpoint_info(const json& r) {
    machine_state& m = *m_;
    const json& a = arguments_of(r);
    std::string name = a.at("name").get<std::string>();
    int64_t id = argument_or<int64_t>(a, "variablesReference", 0);
    // A watch is identified by the text of an expression. With no variablesReference the name is
    // taken as that expression itself; otherwise the list it came from tells how to complete it:
    // child of the lamp becomes child(lamp), and entry [12] of an array of words named table
    // becomes table-->12. A null dataId tells the editor that the thing cannot be watched.
    std::string watched = name;
    if (id != 0) {
        if (id < 1 || static_cast<size_t>(id) > references_.size()) throw dap_error{"no variables are known by " + std::to_string(id)};
        reference ref = references_[static_cast<size_t>(id - 1)];
        if (ref.kind == locals_of_frame) {
            return respond(r, {{"dataId", nullptr}, {"description", "A local lives only as long as its call: watch a global, a property or an array's entry."}});
        }
        std::string word = ref.kind == one_object ? object_word(m, static_cast<uint16_t>(ref.a)) : "";
        if (ref.kind == one_object && (name == "parent" || name == "sibling" || name == "child" || name == "children")) watched = name + "(" + word + ")";
        else if (ref.kind == one_object) watched = word + "." + name;
        else if (ref.kind == one_array && name.size() > 2 && name.front() == '[') {
            const debug_symbol& s = m.debugging->symbols[static_cast<size_t>(ref.a)];
            watched = s.name + (s.element == 2 ? "-->" : "->") + name.substr(1, name.size() - 2);
        } else if (ref.kind != all_globals) {
            return respond(r, {{"dataId", nullptr}, {"description", "Only globals, properties and array entries can be watched."}});
        }
    }
    std::string message;
    debug_expression e;
    uint16_t value;
    // The expression is tried once now, so that one which cannot be read is turned down with its
    // reason. It is parsed without a routine's scope, because a watch has to keep its meaning
    // after the current call returns.
    if (!m.debugging || !parse_expression(m, watched, nullptr, &e, &message) || !evaluate_expression(m, e, m.frame_index, &value, &message)) {
        return respond(r, {{"dataId", nullptr}, {"description", m.debugging ? message : "No debugging file."}});
    }
    respond(r, {{"dataId", watched}, {"description", watched}, {"accessTypes", json::array({"write"})}, {"canPersist", false}});
}

// --- Sources and faults ---------------------------------------------------

void dap_session::on_source(const json& r) {
    const json& a = arguments_of(r);
    int64_t reference = argument_or<int64_t>(a, "sourceReference", 0);
    // The reference inside the source object wins; the one beside it is used when the object is
    // missing or carries none.
    if (a.contains("source") && a["source"].is_object()) reference = argument_or<int64_t>(a["source"], "sourceReference", reference);
    if (!m_->debugging || reference < 1 || static_cast<size_t>(reference) > m_->debugging->sources.size()) {
        throw dap_error{"no source is known by " + std::to_string(reference)};
    }
    const debug_source& s = m_->debugging->sources[static_cast<size_t>(reference - 1)];
    if (s.lines.empty()) return fail(r, "source file " + s.name + " was not found (name its folder in sourceFolders)");
    std::string content;
    for (const std::string& line : s.lines) content += line + "\n";
    respond(r, {{"content", content}, {"mimeType", "text/x-inform"}});
}

void dap_session::on_exception_info(const json& r) {
    // A division by zero is told apart by its own flag and is answered first, without looking at
    // the fault record.
    if (at_division_) {
        return respond(r, {{"exceptionId", "division_by_zero"}, {"description", "Division by zero"}, {"breakMode", "always"},
                           {"details", {{"message", "Division by zero"}, {"typeName", "division_by_zero"}}}});
    }
    if (!at_fault_) return fail(r, "the story has not faulted");
    // The macro list turns each fault's name into a string, so the table follows that list and the
    // record's kind is its index. A kind beyond the end is reported simply as "fault".
    static const char* const names[] = {
#define NURLO_FAULT_NAME(name) #name,
        NURLO_FAULT_KINDS(NURLO_FAULT_NAME)
#undef NURLO_FAULT_NAME
    };
    const fault_record& f = m_->fault;
    size_t kind = static_cast<size_t>(f.kind);
    std::string name = kind < sizeof names / sizeof names[0] ? names[kind] : "fault";
    // The description starts at words_at and leaves out the last character of the text: length 20
    // with words_at 8 gives 11 characters. The comparison keeps the subtraction from going below
    // zero, which would ask for a huge length; such a record gives an empty description.
    std::string words(f.text + f.words_at, f.length > f.words_at ? f.length - f.words_at - 1u : 0);
    respond(r, {{"exceptionId", name}, {"description", words}, {"breakMode", "always"},
                {"details", {{"message", words}, {"typeName", name}, {"stackTrace", hex_address(f.pc)}}}});
}

}  // namespace nurlo::core
