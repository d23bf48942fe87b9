// Candidate command lines from the story's own tables: Inform's grammar
// (its versions 1 and 2, told apart by which one the table parses as), or
// for other stories the dictionary's flags. Every read is bounded by story
// memory and every count by a limit, so a table that lies gives fewer
// lines, never a fault.
#include <algorithm>
#include <set>

#include "api/api.h"
#include "vm/vm.h"

using namespace nurlo::core;

namespace nurlo::detail {

namespace {

constexpr size_t line_limit = 64;     // lines of one verb
constexpr size_t token_limit = 32;    // tokens of one line
constexpr size_t candidate_limit = 50'000;
// A slot that takes any words (a topic, a number): filled with one noun.
const std::string any_words = "\x01";

uint32_t memory_end(machine_state& m) {
    uint32_t end = m.story_size > m.ram_size ? m.story_size : m.ram_size;
    return end < memory_size ? end : memory_size;
}

// The word of a dictionary address, or "" when it names no entry.
std::string word_at(const std::vector<dictionary_entry>& dictionary, uint32_t address) {
    auto it = std::lower_bound(dictionary.begin(), dictionary.end(), address,
                               [](const dictionary_entry& e, uint32_t a) { return e.address < a; });
    return it != dictionary.end() && it->address == address ? it->word : "";
}

// Version 2: a line is an action word, then tokens of a type byte and a
// data word, ended by 15. False when the bytes are not such lines.
bool lines_v2(machine_state& m, uint32_t at, const std::vector<dictionary_entry>& dictionary,
              std::vector<grammar_line>& out) {
    uint32_t end = memory_end(m);
    if (at >= end) return false;
    size_t count = read_memory_byte(m, at++);
    if (count > line_limit) return false;
    for (size_t l = 0; l < count; l++) {
        at += 2;  // the action
        grammar_line line;
        size_t tokens = 0;
        for (;; tokens++) {
            if (at >= end || tokens > token_limit) return false;
            uint8_t type = read_memory_byte(m, at);
            if (type == 15) {
                at++;
                break;
            }
            uint16_t data = read_memory_word(m, at + 1);
            at += 3;
            int kind = type & 0x0F;
            if (kind < 1 || kind > 6) return false;
            if (kind == 2) {
                std::string w = word_at(dictionary, data);
                if (w.empty()) return false;
                if (!(type & 0x10)) line.push_back(w);  // later alternatives are left out
            } else if (!(type & 0x10)) {
                if (kind == 1 && data > 9) return false;
                // Special, number and topic tokens take any words: one
                // filler stands for all.
                line.push_back(kind == 1 && data >= 7 ? any_words : "");
            }
        }
        out.push_back(std::move(line));
    }
    return true;
}

// Version 1: a line is eight bytes, the count of parameters, six tokens,
// the action. Prepositions are 180 and up, found by the entries' third
// data byte.
bool lines_v1(machine_state& m, uint32_t at, const std::vector<std::string>& prepositions,
              std::vector<grammar_line>& out) {
    uint32_t end = memory_end(m);
    if (at >= end) return false;
    size_t count = read_memory_byte(m, at++);
    if (count > line_limit) return false;
    for (size_t l = 0; l < count; l++, at += 8) {
        if (at + 8 > end) return false;
        int params = read_memory_byte(m, at);
        if (params > 6) return false;
        grammar_line line;
        int seen = 0;
        for (int i = 1; i <= 6; i++) {
            int token = read_memory_byte(m, at + static_cast<uint32_t>(i));
            if (token == 0 && seen == params) break;
            if (token >= 180) {
                const std::string& w = prepositions[static_cast<size_t>(token)];
                if (w.empty()) return false;
                line.push_back(w);
            } else if (token < 9 || (token >= 16 && token < 180)) {
                line.push_back(token == 7 || token == 8 ? any_words : "");
                seen++;
            } else {
                return false;
            }
        }
        out.push_back(std::move(line));
    }
    return true;
}

// Every line of the grammar with each noun in each slot (at most limit).
void expand(const grammar_line& line, const std::string& verb, const std::vector<std::string>& nouns,
            std::set<std::string>& seen, std::vector<std::string>& out) {
    size_t slots = 0, combinations = 1;
    for (const std::string& part : line) {
        if (part.empty()) slots++, combinations *= nouns.size();
        if (part == any_words) slots++;
    }
    if (slots > 2) return;  // three nouns: too many lines for what they give
    if (slots && nouns.empty()) return;
    for (size_t c = 0; c < combinations && out.size() < candidate_limit; c++) {
        std::string text = verb;
        size_t rest = c;
        for (const std::string& part : line) {
            text += ' ';
            if (part.empty()) {
                text += nouns[rest % nouns.size()];
                rest /= nouns.size();
            } else if (part == any_words) {
                text += nouns[0];
            } else {
                text += part;
            }
        }
        if (seen.insert(text).second) out.push_back(std::move(text));
    }
}

// True when Inform compiled the story (its version in header bytes
// 0x3C-0x3F).
bool by_inform(machine_state& m) {
    const uint8_t* v = m.story_memory + 0x3C;
    auto digit = [](uint8_t c) { return c >= '0' && c <= '9'; };
    return digit(v[0]) && v[1] == '.' && digit(v[2]) && digit(v[3]);
}

}  // namespace

candidate_grammar read_grammar(machine_state& m) {
    std::vector<dictionary_entry> dictionary = read_dictionary_entries(m);
    candidate_grammar g;
    if (by_inform(m)) {
        // One word per verb, the first in the dictionary; meta verbs (save,
        // quit, restart) are left out.
        std::vector<std::pair<int, std::string>> verbs;
        std::set<int> numbers;
        for (const dictionary_entry& e : dictionary) {
            if (e.verb && !e.meta && e.verb_number >= 0 && numbers.insert(e.verb_number).second) {
                verbs.emplace_back(e.verb_number, e.word);
            }
        }
        std::vector<std::string> prepositions(256);
        uint32_t text = m.version <= 3 ? 4 : 6;
        for (const dictionary_entry& e : dictionary) {
            if (e.preposition) {
                int number = read_memory_byte(m, e.address + text + 2);
                if (number >= 180 && prepositions[static_cast<size_t>(number)].empty()) {
                    prepositions[static_cast<size_t>(number)] = e.word;
                }
            }
        }
        uint32_t table = read_memory_word(m, 0x0E);
        // The version the whole table parses as.
        for (int version : {2, 1}) {
            candidate_grammar all;
            bool fits = !verbs.empty();
            for (const auto& [number, word] : verbs) {
                uint32_t at = read_memory_word(m, table + 2u * static_cast<uint32_t>(number));
                std::vector<grammar_line> lines;
                bool ok = version == 2 ? lines_v2(m, at, dictionary, lines)
                                       : lines_v1(m, at, prepositions, lines);
                if (!ok) {
                    fits = false;
                    break;
                }
                for (grammar_line& line : lines) all.lines.emplace_back(word, std::move(line));
            }
            if (fits) return all;
        }
    }
    // The dictionary's flags: directions alone, verbs alone and with a noun.
    for (const dictionary_entry& e : dictionary) {
        if (e.direction) g.lines.emplace_back(e.word, grammar_line{});
    }
    for (const dictionary_entry& e : dictionary) {
        if (!e.verb) continue;
        g.lines.emplace_back(e.word, grammar_line{});
        g.lines.emplace_back(e.word, grammar_line{""});
    }
    return g;
}

std::vector<std::string> expand_grammar(const candidate_grammar& g, const std::vector<std::string>& nouns) {
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (const auto& [word, line] : g.lines) expand(line, word, nouns, seen, out);
    return out;
}

}  // namespace nurlo::detail

namespace nurlo {

std::vector<std::string> machine::candidate_actions() const {
    detail::machine_guard held(data_.get());
    return detail::candidates_here(*data_);
}

}  // namespace nurlo
