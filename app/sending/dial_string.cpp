/*
 * Turns a number as typed or imported into the text to dial, or into a message for the user. One
 * pass drops layout characters, copies dial characters and stops at the first other one, so a
 * partly cleaned number is never handed back.
 */
#include "app/sending/dial_string.h"

#include <cstdio>

namespace ov::app {

bool IsDialCharacter(char c) {
    if (c >= '0' && c <= '9') return true;
    switch (c) {
    case '*':
    case '#':
    case '+':
    case ',':
    case '!':
    case '@':
    case 'W':
    case 'w':
    case 'P':
    case 'p':
    case 'T':
    case 't':
        return true;
    default:
        return false;
    }
}

namespace {

bool IsLayoutCharacter(char c) {
    return c == ' ' || c == '-' || c == '(' || c == ')' || c == '.' || c == '/';
}

// A tab, for example, is shown as "the control character 0x09", since it would be invisible in
// quotes.
std::string Shown(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) {
        char code[8];
        std::snprintf(code, sizeof code, "0x%02X", u);
        return std::string("the control character ") + code;
    }
    return std::string("\"") + c + "\"";
}

} // namespace

// "9,(555) 010-2" gives "9,5550102". Empty or layout-only input succeeds with dialled empty. The
// view must not point into dialled, which is cleared before number is read.
std::string CleanDialString(std::string_view number, std::string& dialled, std::string_view what) {
    dialled.clear();
    std::string out;
    out.reserve(number.size());
    for (char c : number) {
        if (IsLayoutCharacter(c)) continue;
        if (!IsDialCharacter(c)) {
            std::string printable(number);
            for (char& p : printable)
                if (static_cast<unsigned char>(p) < 0x20 || p == 0x7F) p = '?';
            return "The " + std::string(what) + " \"" + printable + "\" holds " + Shown(c) +
                   ", which cannot be dialled. Use only digits, spaces, \"-\", \"(\", \")\" and the dial "
                   "characters * # + , W P T ! @.";
        }
        out.push_back(c);
    }
    dialled = std::move(out);
    return {};
}

} // namespace ov::app
