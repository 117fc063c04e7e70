// Catalogue lookups: a wildcard pattern over the index, and the loose lookup that turns a file
// name such as "ManicMiner(1983).tzx.zip" or "Hobbit, The.tap" into a pattern of title words.
#include "library/catalogue.h"
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

zxdb_t zxdb_search_by_name(const char* pattern) {
    int count = 0;
    void*** slots = map_multifind(zxdb2, pattern, &count);
    if (!slots) return zxdb_t{};
    std::stable_sort(slots, slots + count, [](void** a, void** b) { return zxdb_compare(*a, *b) < 0; });
    zxdb_t found = zxdb_new((const char*)*slots[0]);
    free(slots);
    return found;
}

static bool is_letter(char c) {
    return isalpha((unsigned char)c);
}

static bool is_digit(char c) {
    return isdigit((unsigned char)c);
}

static bool is_lower(char c) {
    return islower((unsigned char)c);
}

static bool is_upper(char c) {
    return isupper((unsigned char)c);
}

static bool ends_with(const std::string& text, const char* tail) {
    size_t n = strlen(tail);
    return text.size() >= n && !stricmpn(text.c_str() + text.size() - n, tail, n);
}

// Strips ".tap.zip", ".gz" and the like: a dot followed by two or three characters without a dot.
static void strip_extensions(std::string& text) {
    for (;;) {
        size_t n = text.size();
        if (n <= 4) return;
        if (text[n - 4] == '.' && text.find('.', n - 3) == std::string::npos) text.resize(n - 4);
        else if (text[n - 3] == '.' && text.find('.', n - 2) == std::string::npos) text.resize(n - 3);
        else return;
    }
}

// "ManicMiner" becomes "Manic*Miner" and "Rambo3" "Rambo*3"; the first two characters stay joined.
static std::string split_words(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        if (i >= 2 && ((is_lower(text[i - 1]) && is_upper(text[i])) || (is_letter(text[i - 1]) && is_digit(text[i]))))
            out += '*';
        out += text[i];
    }
    return out;
}

static void replace_all(std::string& text, const char* token, const char* replacement) {
    for (size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + strlen(replacement)))
        text.replace(at, strlen(token), replacement);
}

static void tidy_spaces(std::string& text) {
    replace_all(text, " - ", "   ");
    replace_all(text, "_-_", "   ");
    std::string out;
    for (char c : text)
        if (c != ' ' || (!out.empty() && out.back() != ' ')) out += c;
    while (!out.empty() && out.back() == ' ') out.pop_back();
    text = out;
}

// "HOBBIT, THE" becomes "THE HOBBIT".
static void front_article(std::string& text) {
    static constexpr const char* articles[] = {"THE", "LOS", "LAS", "EL", "LA", "IL", "A", "O"};
    for (const char* article : articles) {
        std::string tail = std::string(", ") + article;
        if (!ends_with(text, tail.c_str())) continue;
        text = std::string(article) + " " + text.substr(0, text.size() - tail.size());
        return;
    }
}

// Tape sides, parts and packaging named after the title.
static void cut_release_words(std::string& text) {
    static constexpr const char* phrases[] = {
        " TAPE 1",   " TAPE 2",    " PART 1",    " PART 2",     " PART II",     " SIDE 1",
        " SIDE 2",   " SIDE A",    " SIDE B",    " SIDEA-V1",   " SIDEA-V2",    " SIDEB-V1",
        " SIDEB-V2", " RELEASE 1", " RELEASE 2", " RELEASE 3",  " SMALL CASE",  " SMALL CARDBOARD CASE",
        " MEDIUM CASE", " BUGFIX", " DEMONSTRATOR", " STANDARD", " EXPERT"};
    for (const char* phrase : phrases)
        if (size_t at = text.find(phrase); at != std::string::npos) text.resize(at);
}

// "GAME*48K" and "GAME*128" keep "GAME*": the machine is not part of the title.
static void cut_machine_suffix(std::string& text) {
    for (const char* suffix : {"*48K", "*128K", "*48", "*128"}) {
        if (size_t at = text.find(suffix); at != std::string::npos) {
            text.resize(at + 1);
            return;
        }
    }
}

// Roman and Arabic numerals of sequels, tried one after the other on the same pattern.
struct numeral_rewrite {
    bool at_end;                 // test the end of the pattern; else its first occurrence
    const char* token;
    const char* replacement;
};
static constexpr numeral_rewrite numeral_rewrites[] = {
    {true, "*2", "* II"},    {false, "*2", "* II*"},  {true, "*3", "* III"},  {false, "*3", "* III*"},
    {true, "*4", "* IV"},    {false, "*4", "* IV*"},  {true, "*5", "* V"},    {false, "*5", "* V*"},
    {true, "*III", "* 3"},   {false, "*III", "* 3*"}, {true, "*II", "* 2"},   {false, "*II", "* 2*"},
    {true, "*IV", "* 4"},    {false, "*IV", "* 4*"},  {true, "*V", "* 5"},    {false, "*V", "* 5*"},
};

// Applies the rewrite in place: at the end the token is replaced; inside, the replacement is
// written over the token and what follows it. False when the token is not there.
static bool rewrite(std::string& pattern, const numeral_rewrite& r) {
    size_t token_length = strlen(r.token);
    size_t at;
    if (r.at_end) {
        if (!ends_with(pattern, r.token)) return false;
        at = pattern.size() - token_length;
    } else {
        at = pattern.find(r.token);
        if (at == std::string::npos) return false;
    }
    size_t length = strlen(r.replacement);
    if (r.at_end || at + length >= pattern.size()) pattern.resize(at + length);
    pattern.replace(at, length, r.replacement);
    return true;
}

zxdb_t zxdb_search(const char* name) {
    if (!name) return zxdb_t{};
    if (name[0] == '#') return zxdb_search_by_name(name);
    const char* base = name;
    for (const char* p = name; *p; p++)
        if (*p == '/' || *p == '\\') base = p + 1;
    std::string text = base;
    strip_extensions(text);
    text.resize(std::min(text.size(), text.find('(')));
    text = split_words(text);
    tidy_spaces(text);
    for (char& c : text) c = char(toupper((unsigned char)c));
    front_article(text);
    cut_release_words(text);
    for (char& c : text)
        if (!isalnum((unsigned char)c)) c = '*';
    cut_machine_suffix(text);
    // Nothing of a title is left ("(1984).tap", "---.z80"): a bare wildcard would match anything.
    if (std::none_of(text.begin(), text.end(), [](char c) { return isalnum((unsigned char)c); })) return zxdb_t{};
    zxdb_t found = zxdb_search_by_name(text.c_str());
    for (const numeral_rewrite& r : numeral_rewrites) {
        if (found.id) break;
        if (rewrite(text, r)) found = zxdb_search_by_name(text.c_str());
    }
    return found;
}

void zxdb_identify(const char* name, const char* path) {
    if (!zxdb_loaded()) return;
    zxdb_forget();
    ZXDB = zxdb_search(name);
    if (!ZXDB.id) ZXDB = zxdb_search(path);
}
