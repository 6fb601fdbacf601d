/*
 * Decides whether a browsed name fits a client's mask, and turns a continuation point into a child
 * index. Mask and name both pass through CodePoints, so they are compared case-folded and by whole
 * code points. Compile then turns the mask into tokens, and MatchesMask steps a set of live token
 * positions over the name, with Enter adding positions. The functions share no state between
 * calls.
 */
#include "opc/BrowseFilter.h"

#include "platform/TextCase.h"
#include "platform/TextEncoding.h"

#include <utility>
#include <vector>

namespace quarn {

namespace {

struct TMaskToken {
    enum TKind { Char, AnyChar, Star, Set } Kind = Char;
    char32_t Code = 0;
    bool Negated = false;
    std::vector<std::pair<char32_t, char32_t>> Ranges;

    bool Accepts(char32_t c) const
    {
        switch (Kind) {
        case Char: return c == Code;
        case AnyChar: return true;
        case Star: return true;
        case Set: {
            bool in = false;
            for (const auto& [low, high] : Ranges)
                in = in || (low <= c && c <= high);
            // With no ranges, "[]" accepts no character and "[!]" accepts every one.
            return in != Negated;
        }
        }
        return false;
    }
};

std::u32string CodePoints(std::string_view utf8)
{
    const std::string folded = FoldCase(utf8);
    std::u32string points;
    points.reserve(folded.size());
    for (size_t pos = 0; pos < folded.size();) {
        // A negative result marks undecodable input, which becomes U+FFFD, so bad bytes still
        // count as characters instead of failing the match.
        const long c = DecodeUtf8(folded, pos);
        points.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
    }
    return points;
}

// A "[" at Pos: the set up to its "]", Pos moved past it; false when unclosed.
bool ParseSet(const std::u32string& mask, size_t& pos, TMaskToken& token)
{
    size_t i = pos + 1;
    token = {};
    token.Kind = TMaskToken::Set;
    if (i < mask.size() && mask[i] == U'!') {
        token.Negated = true;
        ++i;
    }
    while (i < mask.size() && mask[i] != U']') {
        const char32_t low = mask[i];
        // A "-" forms a range only between two members: "[a-]" holds "a" and "-" singly, because
        // the "]" closes the set.
        if (i + 2 < mask.size() && mask[i + 1] == U'-' && mask[i + 2] != U']') {
            token.Ranges.emplace_back(low, mask[i + 2]);
            i += 3;
        } else {
            token.Ranges.emplace_back(low, low);
            ++i;
        }
    }
    if (i >= mask.size())
        return false;
    pos = i + 1;
    return true;
}

std::vector<TMaskToken> Compile(const std::u32string& mask)
{
    std::vector<TMaskToken> tokens;
    for (size_t pos = 0; pos < mask.size();) {
        TMaskToken token;
        if (mask[pos] == U'*') {
            ++pos;
            if (!tokens.empty() && tokens.back().Kind == TMaskToken::Star)
                continue; // a run of stars is one star
            token.Kind = TMaskToken::Star;
        } else if (mask[pos] == U'?') {
            ++pos;
            token.Kind = TMaskToken::AnyChar;
        } else if (mask[pos] == U'[' && ParseSet(mask, pos, token)) {
            // pos is past the set
        } else {
            // A failed ParseSet has left the token a half-filled Set but pos unmoved, so the token
            // is reset before "[" is taken literally.
            token = {};
            token.Code = mask[pos++];
        }
        tokens.push_back(std::move(token));
    }
    return tokens;
}

// Adds State and every state reachable from it without a character (past stars).
void Enter(const std::vector<TMaskToken>& tokens, std::vector<char>& states, size_t state)
{
    // A state already set had its following stars entered too, so stopping there loses nothing.
    while (state <= tokens.size() && !states[state]) {
        states[state] = 1;
        if (state == tokens.size() || tokens[state].Kind != TMaskToken::Star)
            return;
        ++state;
    }
}

} // namespace

bool MatchesMask(std::string_view name, std::string_view mask)
{
    if (mask.empty())
        return true;
    const std::vector<TMaskToken> tokens = Compile(CodePoints(mask));
    const std::u32string text = CodePoints(name);
    // State s means tokens before s are matched; the extra last state means the whole mask is. For
    // "a*b" and "axb" the live states go {0}, {1,2}, {1,2}, {1,2,3}, and 3 is a match.
    std::vector<char> states(tokens.size() + 1, 0), next(tokens.size() + 1, 0);
    Enter(tokens, states, 0);
    for (const char32_t c : text) {
        std::fill(next.begin(), next.end(), 0);
        bool alive = false;
        for (size_t s = 0; s < tokens.size(); ++s) {
            if (!states[s] || !tokens[s].Accepts(c))
                continue;
            alive = true;
            if (tokens[s].Kind == TMaskToken::Star)
                Enter(tokens, next, s); // the star takes the character and stays
            else
                Enter(tokens, next, s + 1);
        }
        if (!alive)
            return false;
        states.swap(next);
    }
    return states[tokens.size()] != 0;
}

bool ParseContinuationPoint(std::u16string_view point, uint32_t& index)
{
    index = 0;
    if (point.empty())
        return true;
    uint64_t value = 0;
    for (const char16_t c : point) {
        if (c < u'0' || c > u'9')
            return false;
        value = value * 10 + static_cast<uint64_t>(c - u'0');
        // Checked after each digit, so value stays far below 64-bit overflow however long the
        // input: 2147483647 passes, 2147483648 fails. On failure index stays 0.
        if (value > 0x7FFFFFFF)
            return false;
    }
    index = static_cast<uint32_t>(value);
    return true;
}

} // namespace quarn
