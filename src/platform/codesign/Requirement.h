#pragma once

#include "platform/codesign/Certificate.h"
#include "platform/codesign/CodeSigningStatus.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>

namespace codesign {

// A compiled code requirement. The language is a strict subset of the platform's:
//   expr  := term { "or" term }          term := factor { "and" factor }
//   factor := "!" factor | "(" expr ")" | clause
//   clause := "anchor" "apple" "generic"
//           | "identifier" ["="] STRING
//           | "cdhash" H"<128 hex digits>"
//           | "certificate" (leaf | root | N) "[" "field." OID "]"
//           | "certificate" (leaf | root | N) "[" "subject." (OU | CN) "]" "=" STRING
// STRING is double-quoted, with \" and \\ as its only escapes. "anchor apple generic"
// holds when the chain ends in one of the program's trusted anchor keys.
class Requirement
{
public:
    static constexpr qsizetype MaximumLength = 4096;
    static constexpr int MaximumDepth = 32;

    // What a requirement is tested against; built from a signature that has been verified.
    struct Subject
    {
        QString identifier;
        QByteArray codeDirectoryHash;
        QList<Certificate> chain; // leaf first; empty for ad-hoc code
        bool anchored = false;
    };

    Requirement();
    ~Requirement();
    Requirement(const Requirement &);
    Requirement &operator=(const Requirement &);

    // errSecCSReqInvalid for any text outside the language; `reason` says where.
    static OSStatus createWithString(
        const QString &text, SecCSFlags flags, Requirement *requirement, QString *reason = nullptr);
    // A STRING literal for `value`, so a value read from outside cannot change the
    // requirement's structure.
    static QString quoted(const QString &value);

    bool isValid() const { return m_root != nullptr; }
    const QString &text() const { return m_text; }
    bool isSatisfiedBy(const Subject &subject) const;

    struct Node;

private:
    QString m_text;
    std::shared_ptr<const Node> m_root;
};

} // namespace codesign
