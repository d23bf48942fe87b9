// The facts an agent needs of the story's world, for any story: who the
// player is, where, what it holds and sees, the dictionary with its flags,
// whether the game goes on. Story-level facts are learned once, on a fresh
// machine of the story run to its first input: nothing is known of
// particular story files.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "api/api.h"
#include "debug/debugging.h"
#include "objects/objects.h"
#include "vm/vm.h"

using namespace nurlo::core;

namespace nurlo::detail {

namespace {

// Instructions one probe of the learning may run (a turn of a large story
// runs well under a million), and all of them together.
constexpr uint64_t probe_budget = 2'000'000;
constexpr uint64_t learning_budget = 400'000'000;

int global_count() { return 240; }
uint16_t global_word(machine_state& m, int g) { return read_global(m, 16 + g); }

// The lines of a text, trimmed, without the empty ones.
std::vector<std::string> text_lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at <= text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
        size_t first = 0;
        while (first < line.size() && (std::isspace(static_cast<unsigned char>(line[first])) || line[first] == '>')) first++;
        line.erase(0, first);
        if (!line.empty()) lines.push_back(line);
        at = end + 1;
    }
    return lines;
}

// The words of a line, split at spaces.
std::vector<std::string> text_words(const std::string& line) {
    std::vector<std::string> words;
    for (size_t at = 0; at < line.size();) {
        size_t end = line.find(' ', at);
        if (end == std::string::npos) end = line.size();
        if (end > at) words.push_back(line.substr(at, end - at));
        at = end + 1;
    }
    return words;
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The number after one of the phrases in the text ("out of a possible 10").
std::optional<int> number_after(const std::string& text, const char* phrase) {
    std::string t = lower(text);
    size_t at = t.find(phrase);
    if (at == std::string::npos) return std::nullopt;
    at += std::strlen(phrase);
    while (at < t.size() && t[at] == ' ') at++;
    int n = 0, digits = 0;
    while (at < t.size() && std::isdigit(static_cast<unsigned char>(t[at])) && digits < 7) n = n * 10 + (t[at++] - '0'), digits++;
    if (digits == 0) return std::nullopt;
    return n;
}

// A step of the fresh machine that never throws: the text, or nothing
// when the story faulted, did not come back to a line read or ran the
// learning's budget (left) out.
std::optional<std::string> try_step(machine_data& d, uint64_t& left, const std::string& line) {
    if (d.dead || d.state != waiting::line || left == 0) return std::nullopt;
    d.input = line + "\n";
    d.input_at = 0;
    std::clearerr(d.in);
    d.m->given_input = given_line;
    try {
        result r = run_machine(d, true, std::min(left, probe_budget));
        left -= std::min(left, r.instructions);
        if (r.state != waiting::line) return std::nullopt;
        return r.text;
    } catch (const story_fault& fault) {
        left -= std::min(left, fault.partial().instructions);
        return std::nullopt;
    } catch (const error&) {
        return std::nullopt;
    }
}

std::vector<uint16_t> parents(machine_state& m, int count) {
    std::vector<uint16_t> p(static_cast<size_t>(count) + 1);
    for (int i = 1; i <= count; i++) p[static_cast<size_t>(i)] = object_parent(m, static_cast<uint16_t>(i));
    return p;
}

bool has_word(const std::vector<std::string>& words, const std::string& w) {
    // Dictionary words are cut to the story's length (6 or 9 letters).
    for (const std::string& d : words) {
        if (d == w || (d.size() >= 6 && w.size() > d.size() && w.compare(0, d.size(), d) == 0)) return true;
    }
    return false;
}

// The names the debugging file gives to the world's globals and MAX_SCORE.
void read_names(machine_data& d, story_facts& f) {
    const std::string& path = d.options.debug_file;
    debug_load_result loaded = load_debug_file(path.c_str(), d.m->story_bytes, d.m->story_size);
    if (loaded.status != debug_load::loaded) {
        const char* why = loaded.status == debug_load::unreadable   ? "cannot be read"
                          : loaded.status == debug_load::not_a_file ? "is a folder, not a file"
                          : loaded.status == debug_load::too_large  ? "is too large (more than 256 MB)"
                          : loaded.status == debug_load::foreign    ? "is not an Inform debugging file"
                          : loaded.status == debug_load::other_story ? "was made for another story"
                          : loaded.status == debug_load::damaged    ? "is damaged"
                                                                    : "cannot be read by this build";
        throw error("debug_file: " + path + " " + why + (loaded.detail.empty() ? "" : " (" + loaded.detail + ")"));
    }
    const debug_info& info = *loaded.info;
    auto global = [&](const char* name) {
        const debug_symbol* s = find_symbol(info, name, symbol_kind::global);
        return s ? s->value - 16 : -1;
    };
    f.location_global = global("location");
    if (f.location_global >= 0) f.location_basis = "debugging file: location";
    f.player_global = global("player");
    if (f.player_global >= 0) f.player_basis = "debugging file: player";
    f.deadflag_global = global("deadflag");
    f.score_global = global("score");
    f.moves_global = global("turns");
    if (f.score_global >= 0) f.status_basis = "debugging file: score, turns";
    auto attribute = [&](const char* name) {
        const debug_symbol* s = find_symbol(info, name, symbol_kind::attribute);
        return s && s->value >= 0 && s->value < 48 ? s->value : -1;
    };
    f.open_attribute = attribute("open");
    f.container_attribute = attribute("container");
    f.transparent_attribute = attribute("transparent");
    f.supporter_attribute = attribute("supporter");
    f.light_attribute = attribute("light");
    if (const debug_symbol* s = find_symbol(info, "MAX_SCORE", symbol_kind::constant)) {
        f.max_score = s->value;
        f.max_score_basis = "debugging file: MAX_SCORE";
    }
    free_debug_info(loaded.info);
}

// The global whose object's short name is a line of look's text: the room
// title. The first line that names one wins; among globals, the lowest.
int title_global(machine_state& m, const std::string& look) {
    int count = count_objects(m);
    std::vector<std::string> lines = text_lines(look);
    for (const std::string& line : lines) {
        for (int g = 0; g < global_count(); g++) {
            int v = global_word(m, g);
            if (v >= 1 && v <= count && object_short_name(m, v) == line) return g;
        }
    }
    return -1;
}

// The bytes hashed by world_key: the globals, the object entries and the
// property tables, less those the no-op probes changed.
void key_spans(machine_state& m, story_facts& f, const std::vector<uint8_t>& volatile_bytes) {
    std::vector<uint8_t> in(m.ram_size < memory_size ? m.ram_size : memory_size, 0);
    auto mark = [&](uint32_t from, uint32_t to) {
        for (uint32_t a = from; a < to && a < in.size(); a++) in[a] = 1;
    };
    mark(m.globals_address, m.globals_address + 480);
    int count = count_objects(m);
    uint32_t entries = object_entry_address(m, 1);
    mark(entries, entries + m.object_entry_size * static_cast<uint32_t>(count));
    for (int i = 1; i <= count; i++) {
        uint32_t table = property_table_address(m, static_cast<uint16_t>(i));
        if (table >= in.size()) continue;
        uint32_t at = table + 1 + 2u * read_memory_byte(m, table);
        for (int k = 0; k < 256 && at < in.size(); k++) {
            uint8_t b = read_memory_byte(m, at);
            if (b == 0) break;
            uint32_t length;
            uint32_t head = 1;
            if (m.version <= 3) {
                length = (b >> 5) + 1u;
            } else if (b & 0x80) {
                length = read_memory_byte(m, at + 1) & 63u;
                if (length == 0) length = 64;
                head = 2;
            } else {
                length = (b & 0x40) ? 2 : 1;
            }
            // A property changed in part is left out whole.
            bool changing = false;
            for (uint32_t a = at + head; a < at + head + length && a < volatile_bytes.size(); a++) changing |= volatile_bytes[a] != 0;
            if (!changing) mark(at + head, at + head + length);
            at += head + length;
        }
    }
    // Globals and (in versions 4 and later) tree fields are words: a word
    // changed in one byte is left out whole.
    auto word_wise = [&](uint32_t from, uint32_t to) {
        for (uint32_t a = from; a + 1 < to && a + 1 < volatile_bytes.size(); a += 2) {
            if (volatile_bytes[a] || volatile_bytes[a + 1]) in[a] = in[a + 1] = 0;
        }
    };
    word_wise(m.globals_address, m.globals_address + 480);
    for (int i = 1; i <= count && m.version > 3; i++) {
        uint32_t e = object_entry_address(m, static_cast<uint16_t>(i));
        word_wise(e + 6, e + 12);
    }
    for (uint32_t a = 0; a < in.size() && a < volatile_bytes.size(); a++) {
        if (volatile_bytes[a]) in[a] = 0;
    }
    f.key_spans.clear();
    for (uint32_t a = 0; a < in.size();) {
        if (!in[a]) {
            a++;
            continue;
        }
        uint32_t start = a;
        while (a < in.size() && in[a]) a++;
        f.key_spans.emplace_back(start, a);
    }
}

// What the fresh machine teaches.
std::shared_ptr<story_facts> learn(machine_data& caller) {
    auto f = std::make_shared<story_facts>();
    options o = caller.options;
    // Each probe step is bounded, and so is the whole learning, so that no
    // story can hang it: what the budget leaves unlearned stays unknown.
    o.budget = probe_budget;
    uint64_t left = learning_budget;
    std::unique_ptr<machine_data> fresh = make_machine_data(caller.story, o);
    machine_data& d = *fresh;
    machine_state& m = *d.m;
    if (!o.debug_file.empty()) read_names(d, *f);
    try {
        d.started = true;
        // Start-up may do more than a turn (a title, a first room).
        left -= run_machine(d, false, 10 * probe_budget).instructions;
    } catch (const error&) {
        return f;
    }
    if (d.state != waiting::line) return f;
    f->started = true;
    f->read_pc = m.pc;
    f->read_frame = m.frame_index;
    f->read_text = m.operands[0];
    f->read_parse = m.operands[1];
    std::vector<uint8_t> start = take_snapshot(d);
    std::vector<std::string> words = read_dictionary(m);
    int count = count_objects(m);
    // The word that names each object: its short name's last, where the
    // dictionary has it.
    f->noun_of.assign(static_cast<size_t>(count) + 1, "");
    for (int i = 1; i <= count; i++) {
        std::string name = lower(object_short_name(m, i));
        size_t space = name.rfind(' ');
        std::string noun = space == std::string::npos ? name : name.substr(space + 1);
        if (!noun.empty() && has_word(words, noun)) f->noun_of[static_cast<size_t>(i)] = noun;
    }
    auto back = [&] { put_snapshot(d, start.data(), start.size()); };

    // Location: global 0 in versions 1-3; else the global that names
    // look's room title.
    if (m.version <= 3) {
        f->location_global = 0;
        f->location_basis = "global 0";
        f->score_global = 1, f->moves_global = 2;
        if (!(m.story_memory[1] & 0x02)) f->status_basis = "globals 1 and 2";
        else f->score_global = f->moves_global = -1;
    }
    std::optional<std::string> look = try_step(d, left, "look");
    if (f->location_global < 0 && look) {
        int g = title_global(m, *look);
        if (g >= 0) {
            f->location_global = g;
            f->location_basis = "look's title at start: global " + std::to_string(g);
            // Inform's library keeps the status line's score and moves in
            // the two globals after location.
            if (f->score_global < 0 && inform_story(m) && g + 2 < global_count()) {
                f->score_global = g + 1, f->moves_global = g + 2;
                f->status_basis = "the two globals after location";
            }
        }
    }
    back();
    if (!f->max_score) {
        if (std::optional<std::string> said = try_step(d, left, "score")) {
            for (const char* phrase : {"out of a possible", "total of", "out of"}) {
                if ((f->max_score = number_after(*said, phrase))) {
                    f->max_score_basis = std::string("score at start: \"") + phrase + " N\"";
                    break;
                }
            }
        }
        back();
    }

    // The reference no-op: a line that passes a turn and does nothing else.
    for (const char* line : {"wait", "z", "look", "l"}) {
        if (has_word(words, line)) {
            f->reference = line;
            break;
        }
    }
    std::vector<uint16_t> before = parents(m, count);
    std::vector<uint16_t> moved_by_waiting(before.size(), 0);
    if (!f->reference.empty() && try_step(d, left, f->reference)) {
        std::vector<uint16_t> after = parents(m, count);
        for (size_t i = 1; i < after.size(); i++) moved_by_waiting[i] = after[i] != before[i];
    }
    back();

    // The player: the object that direction commands re-parent (less what
    // waiting moves), or else the new parent of things taken.
    if (f->player_global < 0) {
        for (const char* dir : {"north", "south", "east", "west", "up", "down", "northeast", "northwest", "southeast",
                                "southwest", "in", "out", "n", "s", "e", "w", "u", "d"}) {
            if (!has_word(words, dir)) continue;
            if (!try_step(d, left, dir)) {
                back();
                continue;
            }
            std::vector<uint16_t> after = parents(m, count);
            back();
            int found = 0;
            for (int i = 1; i <= count; i++) {
                if (after[static_cast<size_t>(i)] != before[static_cast<size_t>(i)] && !moved_by_waiting[static_cast<size_t>(i)] &&
                    after[static_cast<size_t>(i)] != 0) {
                    // The player moves between rooms: both parents top level.
                    bool rooms = object_parent(m, before[static_cast<size_t>(i)]) == 0 &&
                                 object_parent(m, after[static_cast<size_t>(i)]) == 0;
                    if (!found || rooms) found = i;
                    if (rooms) break;
                }
            }
            if (found) {
                f->player_object = found;
                f->player_basis = std::string("re-parented by '") + dir + "' at start";
                break;
            }
        }
    }
    if (f->player_global < 0 && !f->player_object) {
        for (int i = 1; i <= count && !f->player_object; i++) {
            const std::string& noun = f->noun_of[static_cast<size_t>(i)];
            if (noun.empty() || before[static_cast<size_t>(i)] == 0) continue;
            // The thing taken, or what taking it gave (a key under a mat),
            // moves to the player.
            if (try_step(d, left, "take " + noun)) {
                for (int j = 1; j <= count && !f->player_object; j++) {
                    int holder = object_parent(m, static_cast<uint16_t>(j));
                    size_t k = static_cast<size_t>(j);
                    if (holder != before[k] && holder != 0 && !moved_by_waiting[k]) {
                        f->player_object = holder;
                        f->player_basis = "new parent of what 'take " + noun + "' moved at start";
                    }
                }
            }
            back();
        }
    }

    // The world key's exclusions: every byte that a no-op probe changes.
    // Three waits in a row catch what changes every turn (the turn counter,
    // timers, wanderers); the other probes the parser's scratch globals.
    std::vector<uint8_t> volatile_bytes(m.ram_size < memory_size ? m.ram_size : memory_size, 0);
    auto note_changes = [&](const uint8_t* reference) {
        for (size_t a = 0; a < volatile_bytes.size(); a++) {
            if (reference[a] != m.story_memory[a]) volatile_bytes[a] = 1;
        }
    };
    std::vector<uint8_t> start_memory(m.story_memory, m.story_memory + volatile_bytes.size());
    if (!f->reference.empty()) {
        for (int turn = 0; turn < 3; turn++) {
            std::vector<uint8_t> earlier(m.story_memory, m.story_memory + volatile_bytes.size());
            if (!try_step(d, left, f->reference)) break;
            note_changes(earlier.data());
        }
        back();
    }
    std::vector<std::string> probes = {"look", "l", "inventory", "i", "score", "xyzzyq"};
    // Examines of things at hand and out of sight, a take of something
    // out of sight: they set the parser's noun and its error variables.
    int room = f->location_global >= 0 ? global_word(m, f->location_global) : 0;
    int here = 0, away = 0;
    for (int i = 1; i <= count; i++) {
        const std::string& noun = f->noun_of[static_cast<size_t>(i)];
        if (noun.empty()) continue;
        bool at_hand = room && before[static_cast<size_t>(i)] == room;
        if (at_hand ? here++ >= 2 : away++ >= 2) continue;
        probes.push_back("examine " + noun);
        probes.push_back("x " + noun);
        if (!at_hand) probes.push_back("take " + noun);
    }
    for (const std::string& probe : probes) {
        std::string first = probe.substr(0, probe.find(' '));
        if (probe != "xyzzyq" && !has_word(words, first)) continue;
        if (try_step(d, left, probe)) note_changes(start_memory.data());
        back();
    }
    // What most commands change is the parser's scratch, whatever the
    // command did to the world: a sample of the candidates, tried from the
    // start, leaves out every byte that a quarter of them change, and every
    // global that lines with no word in common change, or that takes three
    // values (the topic, the number, the second noun, why the parser
    // failed): from one state, a global of the world changes with one
    // thing and to one value.
    std::vector<std::string> nouns;
    for (const std::string& noun : f->noun_of) {
        if (!noun.empty() && std::find(nouns.begin(), nouns.end(), noun) == nouns.end()) nouns.push_back(noun);
    }
    f->grammar = read_grammar(m);
    // Words that are commands alone (Inform's directions are nouns): every
    // word but a verb whose answer differs from an unknown word's.
    if (std::optional<std::string> unknown = try_step(d, left, "xyzzyq")) {
        back();
        for (const dictionary_entry& e : read_dictionary_entries(m)) {
            if (e.verb || e.meta || e.word.empty() || e.word.find(' ') != std::string::npos) continue;
            std::optional<std::string> said = try_step(d, left, e.word);
            if (said && *said != *unknown) f->grammar.lines.emplace_back(e.word, grammar_line{});
            back();
        }
    }
    f->candidates = expand_grammar(f->grammar, nouns);
    {
        constexpr size_t sample = 400;
        size_t stride = f->candidates.size() / sample + 1;
        std::vector<uint16_t> changed_by(volatile_bytes.size(), 0);
        // For each byte of the globals: the words common to the lines that
        // changed it, and how many different lines did.
        struct changers {
            std::vector<std::string> common;
            int lines = 0;
            std::vector<uint16_t> values;  // of its word, up to three
        };
        std::vector<changers> by_global(480);
        size_t tried = 0;
        for (size_t c = 0; c < f->candidates.size(); c += stride) {
            if (try_step(d, left, f->candidates[c])) {
                tried++;
                for (size_t a = 0; a < changed_by.size(); a++) changed_by[a] += start_memory[a] != m.story_memory[a];
                std::vector<std::string> rest = text_words(f->candidates[c]);
                if (!rest.empty()) rest.erase(rest.begin());
                for (uint32_t g = 0; g < 480 && m.globals_address + g < changed_by.size(); g++) {
                    uint32_t a = m.globals_address + g;
                    if (start_memory[a] == m.story_memory[a]) continue;
                    changers& ch = by_global[g];
                    uint16_t value = read_memory_word(m, m.globals_address + (g & ~1u));
                    bool seen = std::find(ch.values.begin(), ch.values.end(), value) != ch.values.end();
                    if (ch.values.size() < 3 && !seen) {
                        ch.values.push_back(value);
                    }
                    if (ch.lines++ == 0) {
                        ch.common = rest;
                        continue;
                    }
                    std::erase_if(ch.common, [&](const std::string& w) {
                        return std::find(rest.begin(), rest.end(), w) == rest.end();
                    });
                }
            }
            back();
        }
        for (size_t a = 0; a < changed_by.size() && tried >= 8; a++) {
            if (changed_by[a] * 4 >= tried) volatile_bytes[a] = 1;
        }
        for (uint32_t g = 0; g < 480; g++) {
            uint32_t a = m.globals_address + g;
            const changers& ch = by_global[g];
            bool scratch = (ch.lines >= 3 && ch.common.empty()) || ch.values.size() >= 3;
            if (scratch && a < volatile_bytes.size()) volatile_bytes[a] = 1;
        }
    }
    // The location, the player and the score stay in the key whatever the
    // probes did.
    for (int g : {f->location_global, f->player_global, f->score_global}) {
        if (g < 0) continue;
        uint32_t a = m.globals_address + 2u * static_cast<uint32_t>(g);
        if (a + 1 < volatile_bytes.size()) volatile_bytes[a] = volatile_bytes[a + 1] = 0;
    }
    key_spans(m, *f, volatile_bytes);
    return f;
}

int player_of(machine_state& m, const story_facts& f) {
    if (f.player_global >= 0) return global_word(m, f.player_global);
    return f.player_object;
}

bool valid_object(machine_state& m, int n) { return n >= 1 && n <= count_objects(m); }

// The objects under root, depth first, without skip's subtree. Each object
// is taken once, so that a damaged tree's loops and shared links end and
// list nothing twice.
void subtree(machine_state& m, int root, int skip, int count, std::vector<int>& out) {
    std::vector<int> stack;
    std::vector<char> taken(static_cast<size_t>(count) + 1);
    int first = object_child(m, static_cast<uint16_t>(root));
    if (first) stack.push_back(first);
    while (!stack.empty()) {
        int o = stack.back();
        stack.pop_back();
        if (o < 1 || o > count || taken[static_cast<size_t>(o)]) continue;
        taken[static_cast<size_t>(o)] = 1;
        if (int next = object_sibling(m, static_cast<uint16_t>(o))) stack.push_back(next);
        if (o == skip) continue;
        out.push_back(o);
        if (int child = object_child(m, static_cast<uint16_t>(o))) stack.push_back(child);
    }
}

bool has_attribute(machine_state& m, int object, int attribute) {
    if (attribute < 0) return false;
    uint32_t entry = object_entry_address(m, static_cast<uint16_t>(object));
    return read_memory_byte(m, entry + static_cast<uint32_t>(attribute) / 8) & (0x80 >> (attribute % 8));
}

}  // namespace

found_objects visible_of(machine_state& m, const story_facts& f) {
    int count = count_objects(m);
    int p = player_of(m, f);
    if (!valid_object(m, p)) return {};
    // The room: the player's outermost holder.
    int room = p;
    for (int steps = 0; steps < count; steps++) {
        int up = object_parent(m, static_cast<uint16_t>(room));
        if (!valid_object(m, up)) break;
        room = up;
    }
    if (room == p) return {};
    found_objects out;
    if (f.container_attribute < 0) {
        out.basis = "the tree under the player's room, without the player (closed containers and darkness not known)";
        subtree(m, room, p, count, out.numbers);
        return out;
    }
    // What the room shows: a closed container that is not transparent
    // hides what it holds.
    auto shows_inside = [&](int o) {
        return !has_attribute(m, o, f.container_attribute) || has_attribute(m, o, f.open_attribute) ||
               has_attribute(m, o, f.transparent_attribute) || has_attribute(m, o, f.supporter_attribute);
    };
    std::vector<int> stack;
    std::vector<char> taken(static_cast<size_t>(count) + 1);
    if (int first = object_child(m, static_cast<uint16_t>(room))) stack.push_back(first);
    bool lit = has_attribute(m, room, f.light_attribute);
    while (!stack.empty()) {
        int o = stack.back();
        stack.pop_back();
        if (o < 1 || o > count || taken[static_cast<size_t>(o)]) continue;
        taken[static_cast<size_t>(o)] = 1;
        if (int next = object_sibling(m, static_cast<uint16_t>(o))) stack.push_back(next);
        if (o == p) continue;
        out.numbers.push_back(o);
        lit |= has_attribute(m, o, f.light_attribute);
        if (!shows_inside(o)) continue;
        if (int child = object_child(m, static_cast<uint16_t>(o))) stack.push_back(child);
    }
    // The player's own things light the room too.
    std::vector<int> held;
    subtree(m, p, 0, count, held);
    for (int o : held) lit |= has_attribute(m, o, f.light_attribute);
    if (f.light_attribute >= 0 && !lit) {
        out.numbers.clear();
        out.basis = "dark: no light in the room (debugging file: light)";
        return out;
    }
    out.basis = "the tree under the player's room, without the player and what closed, opaque containers hold "
                "(debugging file: open, container, transparent, supporter, light)";
    return out;
}

std::vector<std::string> candidates_here(machine_data& d) {
    const story_facts& f = facts_of(d);
    machine_state& m = *d.m;
    int p = player_of(m, f);
    std::vector<std::string> lines = f.candidates;
    if (valid_object(m, p)) {
        std::vector<int> scope = visible_of(m, f).numbers;
        subtree(m, p, 0, count_objects(m), scope);
        std::vector<std::string> nouns;
        for (int o : scope) {
            const std::string& noun = static_cast<size_t>(o) < f.noun_of.size() ? f.noun_of[static_cast<size_t>(o)] : "";
            if (!noun.empty() && std::find(nouns.begin(), nouns.end(), noun) == nouns.end()) nouns.push_back(noun);
        }
        lines = expand_grammar(f.grammar, nouns);
    }
    // The no-op stands for time passing where nothing else does.
    if (!f.reference.empty() && std::find(lines.begin(), lines.end(), f.reference) == lines.end()) {
        lines.push_back(f.reference);
    }
    return lines;
}

namespace {

// A text that asks to restart, restore or quit ends the game: a win where
// it speaks of winning.
game_state_info text_rule(std::string_view last_text, const char* what) {
    std::string t = lower(std::string(last_text));
    bool asks = t.find("restart") != std::string::npos &&
                (t.find("quit") != std::string::npos || t.find("restore") != std::string::npos);
    if (!asks) return {game_status::playing, std::string(what) + ", without the question to restart"};
    bool won = t.find("won") != std::string::npos || t.find("win") != std::string::npos;
    return {won ? game_status::won : game_status::died, std::string(what) + " asks to restart, restore or quit"};
}

}  // namespace

game_state_info game_state_of(machine_data& d, const story_facts* f, std::string_view last_text) {
    machine_state& m = *d.m;
    if (d.state == waiting::finished) return {game_status::finished, "the story quit"};
    if (f && f->deadflag_global >= 0) {
        int flag = static_cast<int16_t>(global_word(m, f->deadflag_global));
        std::string basis = "deadflag " + std::to_string(flag);
        if (flag == 0) return {game_status::playing, basis};
        if (flag == 1) return {game_status::died, basis};
        if (flag == 2) return {game_status::won, basis};
        return {game_status::finished, basis};
    }
    bool known = f ? f->started : d.main_read.known;
    if (!known && d.state == waiting::line) return text_rule(last_text, "the text (no main loop known)");
    if (!known) return {game_status::playing, ""};
    uint32_t pc = f ? f->read_pc : d.main_read.pc;
    int frame = f ? f->read_frame : d.main_read.frame;
    uint16_t text = f ? f->read_text : d.main_read.text, parse = f ? f->read_parse : d.main_read.parse;
    bool main_loop = d.state == waiting::line && m.pc == pc && m.frame_index == frame && m.operands[0] == text &&
                     (m.operand_count > 1 ? m.operands[1] : 0) == parse;
    if (d.state != waiting::line || main_loop) return {game_status::playing, "the main loop's read"};
    return text_rule(last_text, "another read");
}

void note_game_state(machine_data& d, result& r, bool start_run) {
    // The first read of a machine that start() ran (and resume() after a
    // budget stop), not a restored one.
    if (!d.main_read.looked && d.state != waiting::budget_exhausted) {
        d.main_read.looked = true;
        machine_state& m = *d.m;
        if (start_run && d.state == waiting::line) {
            d.main_read = {true, true, m.pc, m.frame_index, m.operands[0],
                           static_cast<uint16_t>(m.operand_count > 1 ? m.operands[1] : 0)};
        }
    }
    r.game = game_state_of(d, d.facts.get(), r.text).status;
}

std::optional<int> status_value(machine_data& d, int which) {
    machine_state& m = *d.m;
    // Versions 1-3 keep them where the status line reads them; later
    // versions where the debugging file or look's calibration says.
    if (m.version > 3 && inform_story(m)) {
        const story_facts& f = facts_of(d);
        int g = which == 1 ? f.score_global : f.moves_global;
        if (g >= 0) return static_cast<int16_t>(global_word(m, g));
        // No room title to calibrate by: the library's usual globals.
    }
    return status_global(m, which);
}

// The options that can change what a story does, and so what is learned
// of it: all but the limits of a call.
std::string facts_key(const options& o) {
    return std::to_string(o.seed) + ' ' + std::to_string(o.columns) + ' ' + char('0' + o.undo) +
           char('0' + o.score_notification) + char('0' + o.tandy) + char('0' + o.question_marks) + char('0' + o.utf8) +
           '\0' + o.aux_file + '\0' + o.save_directory + '\0' + o.debug_file;
}

const story_facts& facts_of(machine_data& d) {
    if (d.facts) return *d.facts;
    const story_data& s = *d.story;
    std::string key = facts_key(d.options);
    std::lock_guard<std::mutex> held(s.facts_lock);
    for (const auto& [k, facts] : s.learned) {
        if (k == key) return *(d.facts = facts);
    }
    d.facts = learn(d);
    s.learned.emplace_back(std::move(key), d.facts);
    return *d.facts;
}

std::vector<object_entry> read_entries(machine_state& m) {
    int count = count_objects(m);
    std::vector<object_entry> all(static_cast<size_t>(count));
    bool wide = m.version > 3;
    const uint8_t* at = m.story_memory + object_entry_address(m, 1);
    for (int i = 0; i < count; i++, at += m.object_entry_size) {
        object_entry& e = all[static_cast<size_t>(i)];
        e.number = i + 1;
        if (wide) {
            std::memcpy(e.attributes, at, 6);
            e.parent = big_endian_word(at + 6);
            e.sibling = big_endian_word(at + 8);
            e.child = big_endian_word(at + 10);
            e.properties = static_cast<uint32_t>(big_endian_word(at + 12)) << m.address_shift;
        } else {
            std::memcpy(e.attributes, at, 4);
            e.parent = at[4], e.sibling = at[5], e.child = at[6];
            e.properties = big_endian_word(at + 7);
        }
    }
    return all;
}

std::vector<dictionary_entry> read_dictionary_entries(machine_state& m) {
    std::vector<std::string> words = read_dictionary(m);
    uint32_t at = m.dictionary_address;
    at += 1 + read_memory_byte(m, at);
    uint32_t length = read_memory_byte(m, at);
    at += 3;
    bool inform = inform_story(m);
    uint32_t text = m.version <= 3 ? 4 : 6;
    std::vector<dictionary_entry> entries;
    entries.reserve(words.size());
    for (size_t i = 0; i < words.size(); i++, at += length) {
        dictionary_entry e;
        e.word = words[i];
        e.address = at;
        uint8_t flags = length > text ? read_memory_byte(m, at + text) : 0;
        e.flags = flags;
        if (inform) {
            e.verb = flags & 0x01, e.meta = flags & 0x02, e.plural = flags & 0x04;
            e.preposition = flags & 0x08, e.noun = flags & 0x80;
            if (e.verb && length > text + 1) e.verb_number = 255 - read_memory_byte(m, at + text + 1);
        } else {
            e.verb = flags & 0x40, e.noun = flags & 0x80, e.adjective = flags & 0x20;
            e.direction = flags & 0x10, e.preposition = flags & 0x08;
        }
        entries.push_back(std::move(e));
    }
    return entries;
}

}  // namespace nurlo::detail

namespace nurlo {

using detail::machine_guard;

namespace {

detail::machine_data& at_rest(const std::unique_ptr<detail::machine_data>& d) {
    if (!d) throw error("the machine was moved from");
    return *d;
}

}  // namespace

found_object machine::player() const {
    machine_guard held(data_.get());
    detail::machine_data& d = at_rest(data_);
    const detail::story_facts& f = detail::facts_of(d);
    int p = detail::player_of(*d.m, f);
    if (!detail::valid_object(*d.m, p)) return {};
    return {p, f.player_basis};
}

found_object machine::location() const {
    machine_guard held(data_.get());
    detail::machine_data& d = at_rest(data_);
    machine_state& m = *d.m;
    const detail::story_facts& f = detail::facts_of(d);
    if (f.location_global >= 0) {
        int v = detail::global_word(m, f.location_global);
        if (detail::valid_object(m, v)) return {v, f.location_basis};
    }
    int p = detail::player_of(m, f);
    if (detail::valid_object(m, p)) {
        int parent = object_parent(m, static_cast<uint16_t>(p));
        if (detail::valid_object(m, parent)) return {parent, "the player's parent"};
    }
    return {};
}

found_objects machine::inventory() const {
    machine_guard held(data_.get());
    detail::machine_data& d = at_rest(data_);
    machine_state& m = *d.m;
    const detail::story_facts& f = detail::facts_of(d);
    int p = detail::player_of(m, f);
    if (!detail::valid_object(m, p)) return {};
    found_objects out{{}, "the tree under the player (" + f.player_basis + ")"};
    detail::subtree(m, p, 0, detail::count_objects(m), out.numbers);
    return out;
}

found_objects machine::visible_objects() const {
    machine_guard held(data_.get());
    detail::machine_data& d = at_rest(data_);
    return detail::visible_of(*d.m, detail::facts_of(d));
}

std::vector<object_entry> machine::objects() const {
    machine_guard held(data_.get());
    return detail::read_entries(*at_rest(data_).m);
}

std::string machine::object_name(int number) const {
    machine_guard held(data_.get());
    machine_state& m = *at_rest(data_).m;
    if (!detail::valid_object(m, number)) {
        throw error("object_name: " + std::to_string(number) + " is not an object of the story");
    }
    return detail::object_short_name(m, number);
}

std::vector<uint8_t> machine::read_memory(uint32_t address, uint32_t length) const {
    machine_guard held(data_.get());
    machine_state& m = *at_rest(data_).m;
    uint32_t end = m.story_size > m.ram_size ? m.story_size : m.ram_size;
    if (end > memory_size) end = memory_size;
    if (address > end || length > end - address) {
        throw error("read_memory: " + std::to_string(length) + " bytes at " + std::to_string(address) +
                    " reach past the story's memory (" + std::to_string(end) + " bytes)");
    }
    return std::vector<uint8_t>(m.story_memory + address, m.story_memory + address + length);
}

int machine::global_value(int n) const {
    machine_guard held(data_.get());
    if (n < 0 || n > 239) throw error("global_value: " + std::to_string(n) + " is not a global (0-239)");
    return static_cast<int16_t>(detail::global_word(*at_rest(data_).m, n));
}

pending_read machine::pending() const {
    machine_guard held(data_.get());
    detail::machine_data& d = at_rest(data_);
    pending_read p;
    if (d.dead || !d.started || d.state != waiting::line) return p;
    machine_state& m = *d.m;
    const detail::story_facts& f = detail::facts_of(d);
    p.waiting = true;
    p.text_buffer = m.operands[0];
    p.parse_buffer = m.operand_count > 1 ? m.operands[1] : 0;
    p.main_loop = f.started && m.pc == f.read_pc && m.frame_index == f.read_frame && m.operands[0] == f.read_text &&
                  (m.operand_count > 1 ? m.operands[1] : 0) == f.read_parse;
    return p;
}

std::vector<dictionary_entry> machine::dictionary() const {
    machine_guard held(data_.get());
    return detail::read_dictionary_entries(*at_rest(data_).m);
}

game_state_info machine::game_state(std::string_view last_text) const {
    machine_guard held(data_.get());
    detail::machine_data& d = at_rest(data_);
    if (d.state == waiting::finished) return {game_status::finished, "the story quit"};
    if (d.dead || !d.started) return {game_status::playing, ""};
    return detail::game_state_of(d, &detail::facts_of(d), last_text);
}

std::optional<int> machine::max_score() const {
    machine_guard held(data_.get());
    return detail::facts_of(at_rest(data_)).max_score;
}

}  // namespace nurlo
