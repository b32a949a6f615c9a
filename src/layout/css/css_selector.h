#pragma once

#include <QString>
#include <QStringList>

#include <vector>

struct DomNode;

// A selector list as far as the styled tree needs it: type, universal, class, id and attribute
// selectors, :first-child, and the descendant, child and both sibling combinators. A complex
// selector using anything else (other pseudo-classes, pseudo-elements, namespaces of types) is
// kept out of the list, so it matches nothing while the others in its group still match.
class CssSelectorList {
public:
    static CssSelectorList parse(const QString &text);

    bool matches(const DomNode &element) const;
    bool isEmpty() const { return m_selectors.empty(); }

    // What the rightmost compound of each complex selector requires first (id, else a class,
    // else a type), so that callers can skip rules that cannot match an element.
    struct IndexKey {
        enum class Kind { Id, Class, Type, Any };
        Kind kind = Kind::Any;
        QString value;
    };
    std::vector<IndexKey> indexKeys() const;

    struct Attribute {
        enum class Op { Exists, Equals, Includes, DashMatch, Prefix, Suffix, Substring };
        QString name; // lower case; "prefix|name" is held as "prefix:name"
        Op op = Op::Exists;
        QString value;
        bool ignoreCase = false;
    };
    struct Compound {
        QString type; // lower case; empty for any element
        QString id;
        QStringList classes;
        std::vector<Attribute> attributes;
        bool firstChild = false;
    };
    enum class Combinator { Descendant, Child, Adjacent, Sibling };
    struct Complex {
        std::vector<Compound> compounds;       // left to right
        std::vector<Combinator> combinators;   // combinators[i] joins compounds[i] and compounds[i + 1]
    };

private:
    std::vector<Complex> m_selectors;
};
