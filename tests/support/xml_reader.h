// Reads an XML document back for the tests: elements with their attributes
// and text, the five predefined entities and character references decoded.
// Throws std::runtime_error, with the offset, on what is not well-formed: a
// tag closed by another name, an unquoted attribute, an unknown entity, a
// control character, text outside the root.
#pragma once

#include <cctype>
#include <cstddef>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// Turns XML text into a tree of elements by recursive descent. One reader moves a single offset
// forward through the text: parse() skips the declaration, element() reads a tag and calls itself
// for each child, and chars() decodes both attribute values and text. Each helper leaves the
// offset just past what it consumed, so the next can start there, and fail() reports that offset.
// The finished tree owns its strings and does not depend on the input buffer.
struct XmlElement {
    std::string name;
    std::map<std::string, std::string> attributes;
    std::string text;  // the character data directly inside, concatenated
    std::vector<XmlElement> children;

    // The children called `child_name`.
    std::vector<const XmlElement *> all(std::string_view child_name) const {
        // The pointers refer into `children`, so they last only while this element lives and its
        // children are not changed. No match gives an empty list.
        std::vector<const XmlElement *> found;
        for (const XmlElement &c : children) {
            if (c.name == child_name) found.push_back(&c);
        }
        return found;
    }
    // Throws when the attribute is missing, so that a test can tell this from an empty value.
    std::string attribute(const std::string &key) const {
        const auto at = attributes.find(key);
        if (at == attributes.end()) throw std::runtime_error("<" + name + "> has no attribute " + key);
        return at->second;
    }
};

class XmlReader {
public:
    static XmlElement parse(std::string_view text) {
        XmlReader r(text);
        r.skip_prolog();
        XmlElement root = r.element();
        r.skip_space();
        if (r.pos_ != text.size()) r.fail("content after the root element");
        return root;
    }

private:
    explicit XmlReader(std::string_view text) : s_(text) {}

    [[noreturn]] void fail(const std::string &what) const {
        throw std::runtime_error("XML at offset " + std::to_string(pos_) + ": " + what);
    }
    // pos_ never exceeds the text's size, so substr() does not throw; at the end it gives an empty
    // view, which matches no token.
    bool at(std::string_view token) const { return s_.substr(pos_).starts_with(token); }
    void expect(std::string_view token) {
        if (!at(token)) fail("expected '" + std::string(token) + "'");
        pos_ += token.size();
    }
    void skip_space() {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\n' || s_[pos_] == '\r' || s_[pos_] == '\t')) ++pos_;
    }
    void skip_prolog() {
        if (at("<?xml")) {
            // The declaration's content is skipped unread. A comment or DOCTYPE is not skipped:
            // element() takes its '<' and then name() fails on the '!'.
            const size_t end = s_.find("?>", pos_);
            if (end == std::string_view::npos) fail("unterminated declaration");
            pos_ = end + 2;
        }
        skip_space();
    }
    std::string name() {
        const size_t start = pos_;
        while (pos_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[pos_])) || s_[pos_] == '_' ||
                                    s_[pos_] == '-' || s_[pos_] == ':' || s_[pos_] == '.')) {
            ++pos_;
        }
        if (pos_ == start) fail("expected a name");
        return std::string(s_.substr(start, pos_ - start));
    }
    // Character data up to `stop`, references decoded.
    std::string chars(char stop) {
        std::string out;
        // Stops on `stop` without consuming it, or at the end of the text, so the caller must
        // check which it was.
        while (pos_ < s_.size() && s_[pos_] != stop) {
            const char c = s_[pos_];
            // The unsigned cast lets bytes from 0x80 up, as in UTF-8 text, pass unchanged; as
            // negative chars they would count as control characters.
            if (static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\r' && c != '\t') fail("control character");
            // Reached only in attribute values, since for text '<' is the stop character.
            if (c == '<') fail("'<' in character data");
            if (c != '&') {
                out += c;
                ++pos_;
                continue;
            }
            const size_t semi = s_.find(';', pos_);
            if (semi == std::string_view::npos) fail("unterminated reference");
            const std::string_view ref = s_.substr(pos_ + 1, semi - pos_ - 1);
            static const std::map<std::string_view, char> kEntities = {
                {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
            if (const auto e = kEntities.find(ref); e != kEntities.end()) {
                out += e->second;
            } else if (ref.starts_with("#") && ref.size() > 1) {
                const bool hex = ref[1] == 'x';
                // For "&#x41;" ref is "#x41": two characters are skipped and "41" is read in base
                // 16, giving 65, 'A'. "&#65;" skips one and reads base 10.
                const unsigned long code = std::stoul(std::string(ref.substr(hex ? 2 : 1)), nullptr, hex ? 16 : 10);
                // The result is appended as a single char, which can hold a code point only in
                // ASCII; a higher one would need several bytes of UTF-8.
                if (code > 0x7f) fail("character reference past ASCII");
                out += static_cast<char>(code);
            } else {
                fail("unknown entity '" + std::string(ref) + "'");
            }
            pos_ = semi + 1;
        }
        return out;
    }
    XmlElement element() {
        expect("<");
        XmlElement e;
        e.name = name();
        for (;;) {
            skip_space();
            if (at("/>")) {
                pos_ += 2;
                return e;
            }
            if (at(">")) {
                ++pos_;
                break;
            }
            std::string key = name();
            skip_space();
            expect("=");
            skip_space();
            expect("\"");
            std::string value = chars('"');
            expect("\"");
            // emplace() keeps the first value and returns false for a repeated key.
            if (!e.attributes.emplace(std::move(key), std::move(value)).second) fail("attribute given twice");
        }
        for (;;) {
            // Text and children alternate: in "<a>x<b/>y</a>" this takes "x", the recursion below
            // takes b, and the next pass adds "y". The text becomes "xy", and where b stood in it
            // is not kept.
            e.text += chars('<');
            if (pos_ >= s_.size()) fail("<" + e.name + "> not closed");
            // Must be tested before recursing, because element() would accept the '<' of a closing
            // tag and then fail on its '/'.
            if (at("</")) {
                pos_ += 2;
                if (name() != e.name) fail("<" + e.name + "> closed by another name");
                skip_space();
                expect(">");
                return e;
            }
            e.children.push_back(element());
        }
    }

    std::string_view s_;
    size_t pos_ = 0;
};
