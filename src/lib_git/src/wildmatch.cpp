#include "lib_git/wildmatch.hpp"

#include "git_ctype.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <vector>

// Git's glob rules, matched by a set of states rather than by backtracking.
// The pattern is cut into tokens (a character, "?", a bracket expression, a
// star group); a state is the position of the token a match would read next.
// The text is read once, one character at a time, and each character moves
// every live state at most one token on. A character therefore costs at
// most one step per byte of the pattern, whatever the stars: Git's own
// backtracking matcher takes time that grows like the text length to the
// power of the number of stars once the text holds a '/'.

namespace lib_git {

namespace {

// A bracket expression's verdict on one character.
enum class Match {
    Yes,
    No,
    // The expression is malformed: no text matches the pattern.
    AbortAll,
};

using Char = unsigned char;

// A pattern with this many star groups that try several positions (all but
// a final group and a single star before a '/') never matches. Real
// patterns hold a handful; the bound keeps the answer for absurd ones what
// it has always been here, when such groups were matched recursively.
constexpr int k_max_nesting = 1000;

// The character classes of bracket expressions, in ASCII only, as Git has them.
using git_ctype::is_alnum;
using git_ctype::is_alpha;
using git_ctype::is_digit;
using git_ctype::is_lower;
using git_ctype::is_space;
using git_ctype::is_upper;
using git_ctype::to_lower;
using git_ctype::to_upper;

bool is_print(Char c)
{
    return c >= 0x20 && c <= 0x7e;
}

bool is_graph(Char c)
{
    return is_print(c) && !is_space(c);
}

bool is_punct(Char c)
{
    return is_graph(c) && !is_alnum(c);
}

bool is_cntrl(Char c)
{
    return c < 0x20 || c == 0x7f;
}

bool is_xdigit(Char c)
{
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Whether `c` belongs to the named class ("alpha", "digit", ...); nullopt for
// an unknown name.
std::optional<bool> in_named_class(std::string_view name, Char c, bool ignore_case)
{
    if (name == "alnum") return is_alnum(c);
    if (name == "alpha") return is_alpha(c);
    if (name == "blank") return c == ' ' || c == '\t';
    if (name == "cntrl") return is_cntrl(c);
    if (name == "digit") return is_digit(c);
    if (name == "graph") return is_graph(c);
    if (name == "lower") return is_lower(c);
    if (name == "print") return is_print(c);
    if (name == "punct") return is_punct(c);
    if (name == "space") return is_space(c);
    if (name == "upper") return is_upper(c) || (ignore_case && is_lower(c));
    if (name == "xdigit") return is_xdigit(c);
    return std::nullopt;
}

// Whether `t_ch` is a member of the bracket expression at `p`, which points
// at the "[" and is left at the closing "]". AbortAll when the expression is
// malformed (unterminated, or an unknown class name); where it ends and
// whether it is malformed do not depend on `t_ch`.
Match match_bracket(const Char*& p, Char t_ch, bool ignore_case)
{
    Char p_ch = *++p;
    if (p_ch == '^') p_ch = '!';
    const bool negated = p_ch == '!';
    if (negated) p_ch = *++p;
    Char previous = 0;
    bool matched = false;
    do {
        if (p_ch == '\0') return Match::AbortAll;
        if (p_ch == '\\') {
            p_ch = *++p;
            if (p_ch == '\0') return Match::AbortAll;
            if (t_ch == p_ch) matched = true;
        } else if (p_ch == '-' && previous != 0 && p[1] != '\0' && p[1] != ']') {
            p_ch = *++p;
            if (p_ch == '\\') {
                p_ch = *++p;
                if (p_ch == '\0') return Match::AbortAll;
            }
            if (t_ch <= p_ch && t_ch >= previous) {
                matched = true;
            } else if (ignore_case && is_lower(t_ch)) {
                const Char upper = to_upper(t_ch);
                if (upper <= p_ch && upper >= previous) matched = true;
            }
            p_ch = 0; // a range cannot start a further range
        } else if (p_ch == '[' && p[1] == ':') {
            const Char* name = p += 2;
            while ((p_ch = *p) != '\0' && p_ch != ']') ++p;
            if (p_ch == '\0') return Match::AbortAll;
            if (p - name < 1 || p[-1] != ':') {
                // No ":]": the '[' is an ordinary member.
                p = name - 2;
                p_ch = '[';
                if (t_ch == p_ch) matched = true;
                continue;
            }
            const std::string_view class_name(reinterpret_cast<const char*>(name),
                                              static_cast<std::size_t>(p - name - 1));
            const auto member = in_named_class(class_name, t_ch, ignore_case);
            if (!member) return Match::AbortAll;
            if (*member) matched = true;
            p_ch = 0;
        } else if (t_ch == p_ch) {
            matched = true;
        }
    } while (previous = p_ch, (p_ch = *++p) != ']');
    if (matched == negated || t_ch == '/') return Match::No;
    return Match::Yes;
}

enum class Kind : std::uint8_t {
    Literal, // one character, compared after case folding
    Quoted,  // a backslash and one character, compared as written
    AnyButSlash,
    Bracket,
    Star,       // any run of characters but '/'
    DoubleStar, // any run of characters: a whole "**" path component
};

struct Token {
    Kind kind = Kind::Literal;
    Char c = 0;               // of a Literal or Quoted token
    std::size_t position = 0; // in the pattern, where a Bracket starts
    // A "**/" may match no directory at all ("a/**/b" matches "a/b"): the
    // "/" token after it may be skipped too.
    bool may_skip_slash = false;
};

bool is_star(const Token& token)
{
    return token.kind == Kind::Star || token.kind == Kind::DoubleStar;
}

// The pattern cut into tokens, NUL-terminated (bracket expressions and star
// groups look ahead until a NUL).
class Pattern {
public:
    Pattern(std::string_view text, bool ignore_case);

    // False when no text matches: a trailing backslash, a malformed bracket
    // expression, or more nested star groups than Git follows.
    bool can_match() const { return m_can_match; }
    const std::vector<Token>& tokens() const { return m_tokens; }
    Char fold(Char c) const { return m_ignore_case ? to_lower(c) : c; }
    bool accepts(const Token& token, Char t_ch) const;

private:
    const Char* at(std::size_t i) const
    {
        return reinterpret_cast<const Char*>(m_text.c_str()) + i;
    }
    // Appends the token at `i`; returns its length in bytes, 0 when no text
    // can match.
    std::size_t add_token(std::size_t i, int& nesting);
    std::size_t add_star_group(std::size_t i, int& nesting);

    std::string m_text;
    bool m_ignore_case;
    std::vector<Token> m_tokens;
    bool m_can_match = true;
};

Pattern::Pattern(std::string_view text, bool ignore_case)
    : m_text(text.substr(0, text.find('\0'))), m_ignore_case(ignore_case)
{
    m_tokens.reserve(m_text.size());
    int nesting = 0;
    for (std::size_t i = 0; i < m_text.size();) {
        const std::size_t length = add_token(i, nesting);
        if (length == 0) {
            m_can_match = false;
            m_tokens.clear();
            return;
        }
        i += length;
    }
}

std::size_t Pattern::add_token(std::size_t i, int& nesting)
{
    const Char* p = at(i);
    switch (*p) {
    case '\\':
        if (p[1] == '\0') return 0;
        m_tokens.push_back({.kind = Kind::Quoted, .c = p[1]});
        return 2;
    case '?':
        m_tokens.push_back({.kind = Kind::AnyButSlash});
        return 1;
    case '*':
        return add_star_group(i, nesting);
    case '[': {
        const Char* end = p;
        if (match_bracket(end, 0, m_ignore_case) == Match::AbortAll) return 0;
        m_tokens.push_back({.kind = Kind::Bracket, .position = i});
        return static_cast<std::size_t>(end - p) + 1;
    }
    default:
        m_tokens.push_back({.kind = Kind::Literal, .c = fold(*p)});
        return 1;
    }
}

// A run of stars is a "**" that crosses directories only when it is a whole
// path component: at the start or after a '/', and at the end or before a
// '/' (quoted or not). Any other run acts as a single "*".
std::size_t Pattern::add_star_group(std::size_t i, int& nesting)
{
    const Char* p = at(i);
    std::size_t length = 1;
    while (p[length] == '*') ++length;
    const Char next = p[length];
    const bool at_component_start = i == 0 || p[-1] == '/';
    const bool at_component_end =
        next == '\0' || next == '/' || (next == '\\' && p[length + 1] == '/');
    Token token{.kind = Kind::Star};
    if (length > 1 && at_component_start && at_component_end) {
        token.kind = Kind::DoubleStar;
        token.may_skip_slash = next == '/';
    }
    // Git matches the rest of the pattern recursively here, unless the group
    // ends the pattern or is a single star before a '/' (which runs to the
    // next '/' of the text).
    const bool recurses = next != '\0' && !(token.kind == Kind::Star && next == '/');
    if (recurses && ++nesting >= k_max_nesting) return 0;
    m_tokens.push_back(token);
    return length;
}

bool Pattern::accepts(const Token& token, Char t_ch) const
{
    switch (token.kind) {
    case Kind::Literal:
    case Kind::Quoted:
        return t_ch == token.c;
    case Kind::AnyButSlash:
    case Kind::Star:
        return t_ch != '/';
    case Kind::Bracket: {
        const Char* p = at(token.position);
        return match_bracket(p, t_ch, m_ignore_case) == Match::Yes;
    }
    case Kind::DoubleStar:
        return true;
    }
    return false;
}

// The states a match may stand in: state k waits for token k, state
// tokens().size() has matched the whole pattern. A star's state is either
// entered (its run is still empty) or kept (the run holds characters); only
// an empty "**/" may skip its '/'. Adding a state adds what it reaches
// without reading a character.
class StateSet {
public:
    enum Flag : std::uint8_t { k_entered = 1, k_kept = 2 };

    explicit StateSet(const Pattern& pattern)
        : m_tokens(pattern.tokens()), m_flags(m_tokens.size() + 1, 0)
    {
    }

    void add(std::size_t state, Flag flag)
    {
        m_pending.push_back({state, flag});
        while (!m_pending.empty()) {
            const auto [k, f] = m_pending.back();
            m_pending.pop_back();
            const std::uint8_t before = m_flags[k];
            if ((before & f) != 0) continue;
            m_flags[k] = static_cast<std::uint8_t>(before | f);
            if (before == 0) m_live.push_back(k);
            if (k == m_tokens.size() || !is_star(m_tokens[k])) continue;
            m_pending.push_back({k + 1, k_entered});
            if (f == k_entered && m_tokens[k].may_skip_slash)
                m_pending.push_back({k + 2, k_entered});
        }
    }
    bool has(std::size_t state) const { return m_flags[state] != 0; }
    const std::vector<std::size_t>& live() const { return m_live; }
    void clear()
    {
        for (const std::size_t k : m_live) m_flags[k] = 0;
        m_live.clear();
    }

private:
    const std::vector<Token>& m_tokens;
    std::vector<std::uint8_t> m_flags;
    std::vector<std::size_t> m_live;
    std::vector<std::pair<std::size_t, Flag>> m_pending;
};

// Takes `cost` from `budget`; false, with the budget spent, when it is short.
bool spend(std::uint64_t& budget, std::uint64_t cost)
{
    if (budget < cost) {
        budget = 0;
        return false;
    }
    budget -= cost;
    return true;
}

} // namespace

std::optional<bool> wildmatch_path(std::string_view pattern_text, std::string_view text,
                                   bool ignore_case, std::uint64_t& budget)
{
    // Each step below walks the pattern at most once; the first is taken
    // before the pattern is even copied.
    pattern_text = pattern_text.substr(0, pattern_text.find('\0'));
    const std::uint64_t step = std::uint64_t{pattern_text.size()} + 1;
    if (!spend(budget, step)) return std::nullopt;
    const Pattern pattern(pattern_text, ignore_case);
    if (!pattern.can_match()) return false;
    text = text.substr(0, text.find('\0'));

    const std::vector<Token>& tokens = pattern.tokens();
    StateSet first(pattern);
    StateSet second(pattern);
    StateSet* live = &first;
    StateSet* next = &second;
    live->add(0, StateSet::k_entered);
    for (const char text_char : text) {
        if (live->live().empty()) return false;
        if (!spend(budget, step)) return std::nullopt;
        const Char t_ch = pattern.fold(static_cast<Char>(text_char));
        next->clear();
        for (const std::size_t k : live->live()) {
            if (k == tokens.size() || !pattern.accepts(tokens[k], t_ch)) continue;
            if (is_star(tokens[k]))
                next->add(k, StateSet::k_kept);
            else
                next->add(k + 1, StateSet::k_entered);
        }
        std::swap(live, next);
    }
    return live->has(tokens.size());
}

bool wildmatch_path(std::string_view pattern, std::string_view text, bool ignore_case)
{
    std::uint64_t unbounded = std::numeric_limits<std::uint64_t>::max();
    return *wildmatch_path(pattern, text, ignore_case, unbounded);
}

} // namespace lib_git
