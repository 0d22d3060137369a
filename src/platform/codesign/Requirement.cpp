/*
 * Compiles requirement text into a tree of nodes and tests that tree against the facts of a
 * signature. createWithString checks the length, then a Parser splits the text into tokens and
 * descends through expression, term, factor and clause, so that each level binds tighter than the
 * one above. The first error recorded yields errSecCSReqInvalid in place of a tree. Copies of a
 * Requirement share the finished tree read-only, and isSatisfiedBy walks it with evaluate, where
 * an absent fact makes its clause false. quoted writes literals that the tokenizer reads back
 * unchanged.
 */
#include "platform/codesign/Requirement.h"

#include <optional>
#include <vector>

namespace codesign {

// One node of the compiled tree; kind decides which other fields have a meaning. And and Or own
// both children, Not owns left alone, and the other kinds are leaves. The parser never builds an
// operator with a missing child, so evaluate dereferences them unchecked.
struct Requirement::Node
{
    enum class Kind { And, Or, Not, Anchor, Identifier, CdHash, CertificateField, CertificateSubject };
    Kind kind = Kind::Anchor;
    std::unique_ptr<Node> left;
    std::unique_ptr<Node> right;
    QString value; // identifier, field OID or subject value
    QByteArray hash;
    int position = 0; // certificate index, leaf = 0; RootPosition for the last one
    // Used by CertificateSubject: true compares subject.OU, false subject.CN.
    bool organizationalUnit = false;
};

namespace {

// Negative, so it cannot collide with a parsed index, which lies between 0 and 99.
constexpr int RootPosition = -1;
using Node = Requirement::Node;

// A piece of the text with its delimiters and escapes already removed: H"ab" carries just ab. The
// offset refers to the original text, so an error can name the place.
struct Token
{
    // Bracket covers a whole [...] as one token, so the dotted key inside is not split up.
    enum class Type { End, Word, Number, String, Hash, Bracket, LeftParen, RightParen, Bang, Equals };
    Type type = Type::End;
    QString text;
    qsizetype offset = 0;
};

// Recursive descent with one token of lookahead and no backtracking. Tokens, position and error
// stay in the object, so an instance serves for a single parse.
class Parser
{
public:
    explicit Parser(const QString &text)
        : m_text(text)
    { }

    // Gives the tree, or null with the message in *reason, which must not be null.
    std::unique_ptr<Node> parse(QString *reason)
    {
        if (!tokenize()) {
            *reason = m_error;
            return nullptr;
        }
        std::unique_ptr<Node> root = expression(0);
        // Without this check "anchor apple generic generic" would compile, with its last word
        // silently ignored.
        if (root && peek().type != Token::Type::End)
            fail(QStringLiteral("unexpected text"));
        // fail only records a message, so a complete tree can exist beside an error; it is dropped
        // here.
        if (!m_error.isEmpty()) {
            *reason = m_error;
            return nullptr;
        }
        return root;
    }

private:
    // Runs over the whole text before any parsing, so an unclosed string near the end is reported
    // ahead of a grammar error near the start.
    bool tokenize()
    {
        qsizetype i = 0;
        const qsizetype n = m_text.size();
        while (i < n) {
            const QChar c = m_text.at(i);
            if (c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r')) {
                ++i;
                continue;
            }
            Token token;
            token.offset = i;
            if (c == QLatin1Char('(')) {
                token.type = Token::Type::LeftParen;
                ++i;
            } else if (c == QLatin1Char(')')) {
                token.type = Token::Type::RightParen;
                ++i;
            } else if (c == QLatin1Char('!')) {
                token.type = Token::Type::Bang;
                ++i;
            } else if (c == QLatin1Char('=')) {
                token.type = Token::Type::Equals;
                ++i;
            } else if (c == QLatin1Char('[')) {
                // The first ']' ends the token, and the contents are kept as written, spaces
                // included. "[ subject.OU ]" therefore matches no key in certificateClause.
                const qsizetype close = m_text.indexOf(QLatin1Char(']'), i + 1);
                if (close < 0)
                    return failAt(i, QStringLiteral("unclosed '['"));
                token.type = Token::Type::Bracket;
                token.text = m_text.mid(i + 1, close - i - 1);
                i = close + 1;
            } else if (c == QLatin1Char('H') && i + 1 < n && m_text.at(i + 1) == QLatin1Char('"')) {
                // This branch has to precede the one for words: H is a letter too, and would
                // otherwise become a word followed by a string. Length and digits are checked
                // later, in clause.
                const qsizetype close = m_text.indexOf(QLatin1Char('"'), i + 2);
                if (close < 0)
                    return failAt(i, QStringLiteral("unclosed hash"));
                token.type = Token::Type::Hash;
                token.text = m_text.mid(i + 2, close - i - 2);
                i = close + 1;
            } else if (c == QLatin1Char('"')) {
                token.type = Token::Type::String;
                ++i;
                bool closed = false;
                while (i < n) {
                    const QChar d = m_text.at(i);
                    if (d == QLatin1Char('\\')) {
                        // A backslash as the very last character leaves closed false, so it is
                        // reported as an unclosed string.
                        if (i + 1 >= n)
                            break;
                        const QChar escaped = m_text.at(i + 1);
                        // Other escapes such as \n are refused rather than passed through, which
                        // leaves a literal just one reading.
                        if (escaped != QLatin1Char('"') && escaped != QLatin1Char('\\'))
                            return failAt(i, QStringLiteral("unknown escape"));
                        token.text.append(escaped);
                        i += 2;
                    } else if (d == QLatin1Char('"')) {
                        closed = true;
                        ++i;
                        break;
                    } else {
                        token.text.append(d);
                        ++i;
                    }
                }
                if (!closed)
                    return failAt(token.offset, QStringLiteral("unclosed string"));
            } else if (c.isDigit() && c.unicode() < 128) {
                // The ASCII limit matters because QChar::isDigit also accepts the digits of other
                // scripts.
                token.type = Token::Type::Number;
                while (i < n && m_text.at(i).unicode() < 128 && m_text.at(i).isDigit())
                    token.text.append(m_text.at(i++));
            } else if ((c.unicode() < 128 && c.isLetter()) || c == QLatin1Char('_')) {
                token.type = Token::Type::Word;
                // Digits may continue a word but not begin one: "1leaf" becomes the number 1 and
                // the word leaf.
                while (i < n && m_text.at(i).unicode() < 128
                    && (m_text.at(i).isLetterOrNumber() || m_text.at(i) == QLatin1Char('_')))
                    token.text.append(m_text.at(i++));
            } else {
                return failAt(i, QStringLiteral("unexpected character"));
            }
            m_tokens.push_back(token);
        }
        // The closing End token keeps m_tokens from being empty, which peek relies on. Its offset
        // is the text length, so an error about something absent points just past the text.
        Token end;
        end.offset = n;
        m_tokens.push_back(end);
        return true;
    }

    // Keeps the first message if called again, and returns false so that tokenize can pass it
    // straight on.
    bool failAt(qsizetype offset, const QString &message)
    {
        if (m_error.isEmpty())
            m_error = QStringLiteral("%1 at offset %2").arg(message).arg(offset);
        return false;
    }
    // The null result converts to an empty node pointer. The offset is that of the next unread
    // token, so after a take it points past the offender: for cdhash H"ab" the length error names
    // offset 12, not 7.
    std::nullptr_t fail(const QString &message)
    {
        failAt(peek().offset, message);
        return nullptr;
    }

    const Token &peek() const { return m_tokens[m_position]; }
    // Stays on the End token instead of stepping past it, so peek remains in range however often
    // this is called.
    Token take() { return m_tokens[m_position < m_tokens.size() - 1 ? m_position++ : m_position]; }
    // Consumes the token only on an exact, case-sensitive match. A quoted "or" is a String token
    // and is not mistaken for the operator.
    bool takeWord(const char *word)
    {
        if (peek().type == Token::Type::Word && peek().text == QLatin1String(word)) {
            take();
            return true;
        }
        return false;
    }

    std::unique_ptr<Node> binary(Node::Kind kind, std::unique_ptr<Node> left, std::unique_ptr<Node> right)
    {
        auto node = std::make_unique<Node>();
        node->kind = kind;
        node->left = std::move(left);
        node->right = std::move(right);
        return node;
    }

    // Looping here makes chains lean left: a or b or c becomes Or(Or(a, b), c). Operands come from
    // term, so "and" binds tighter: a or b and c becomes Or(a, And(b, c)).
    std::unique_ptr<Node> expression(int depth)
    {
        // Depth counts open parentheses and "!" signs, starting at 0: 32 nested parentheses pass,
        // the 33rd is refused. This bounds the recursion on nested text.
        if (depth > Requirement::MaximumDepth)
            return fail(QStringLiteral("nested too deeply"));
        std::unique_ptr<Node> left = term(depth);
        while (left && takeWord("or")) {
            std::unique_ptr<Node> right = term(depth);
            if (!right)
                return nullptr;
            left = binary(Node::Kind::Or, std::move(left), std::move(right));
        }
        return left;
    }

    std::unique_ptr<Node> term(int depth)
    {
        std::unique_ptr<Node> left = factor(depth);
        while (left && takeWord("and")) {
            std::unique_ptr<Node> right = factor(depth);
            if (!right)
                return nullptr;
            left = binary(Node::Kind::And, std::move(left), std::move(right));
        }
        return left;
    }

    std::unique_ptr<Node> factor(int depth)
    {
        // Needed besides the check in expression, because a run of "!" recurses through factor
        // alone.
        if (depth > Requirement::MaximumDepth)
            return fail(QStringLiteral("nested too deeply"));
        // Negation covers just the next factor: !a and b becomes And(Not(a), b).
        if (peek().type == Token::Type::Bang) {
            take();
            std::unique_ptr<Node> operand = factor(depth + 1);
            if (!operand)
                return nullptr;
            auto node = std::make_unique<Node>();
            node->kind = Node::Kind::Not;
            node->left = std::move(operand);
            return node;
        }
        if (peek().type == Token::Type::LeftParen) {
            take();
            std::unique_ptr<Node> inner = expression(depth + 1);
            if (!inner)
                return nullptr;
            if (take().type != Token::Type::RightParen)
                return fail(QStringLiteral("expected ')'"));
            // Parentheses shape the tree but leave no node of their own.
            return inner;
        }
        return clause();
    }

    std::optional<QString> string()
    {
        if (peek().type != Token::Type::String) {
            fail(QStringLiteral("expected a quoted string"));
            return std::nullopt;
        }
        return take().text;
    }

    // The first word settles which clause this is, so a mismatch after it is an error and no other
    // form is tried.
    std::unique_ptr<Node> clause()
    {
        auto node = std::make_unique<Node>();
        if (takeWord("anchor")) {
            if (!takeWord("apple") || !takeWord("generic"))
                return fail(QStringLiteral("only 'anchor apple generic' is supported"));
            node->kind = Node::Kind::Anchor;
            return node;
        }
        if (takeWord("identifier")) {
            // The equals sign is optional here but required after a certificate subject key.
            if (peek().type == Token::Type::Equals)
                take();
            const auto value = string();
            if (!value)
                return nullptr;
            node->kind = Node::Kind::Identifier;
            node->value = *value;
            return node;
        }
        if (takeWord("cdhash")) {
            if (peek().type != Token::Type::Hash)
                return fail(QStringLiteral("expected H\"...\""));
            const QString hex = take().text;
            if (hex.size() != 128)
                return fail(QStringLiteral("code directory hash of wrong length"));
            // QByteArray::fromHex skips characters that are not hex digits, so without this loop a
            // typo would give a shorter hash instead of an error.
            for (QChar c : hex) {
                if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9'))
                        || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
                        || (c >= QLatin1Char('A') && c <= QLatin1Char('F'))))
                    return fail(QStringLiteral("bad hex digit"));
            }
            node->kind = Node::Kind::CdHash;
            node->hash = QByteArray::fromHex(hex.toLatin1());
            return node;
        }
        if (takeWord("certificate"))
            return certificateClause(std::move(node));
        return fail(QStringLiteral("expected a clause"));
    }

    // Takes over the empty node made by clause, sets its position, then lets the bracketed key
    // decide the kind.
    std::unique_ptr<Node> certificateClause(std::unique_ptr<Node> node)
    {
        if (takeWord("leaf")) {
            node->position = 0;
        } else if (takeWord("root")) {
            node->position = RootPosition;
        } else if (peek().type == Token::Type::Number) {
            const QString digits = take().text;
            bool ok = false;
            // With more than two digits ok stays false and the text is refused, so the conversion
            // cannot overflow: "07" gives 7, "100" fails.
            const int index = digits.size() <= 2 ? digits.toInt(&ok) : -1;
            if (!ok || index < 0)
                return fail(QStringLiteral("bad certificate position"));
            node->position = index;
        } else {
            return fail(QStringLiteral("expected a certificate position"));
        }
        if (peek().type != Token::Type::Bracket)
            return fail(QStringLiteral("expected '['"));
        const QString key = take().text;
        if (key.startsWith(QLatin1String("field."))) {
            // Drops the six characters of "field.", leaving 1.2.3 of field.1.2.3. This form tests
            // for presence and takes no value.
            const QString oid = key.mid(6);
            if (!Certificate::isValidOid(oid))
                return fail(QStringLiteral("bad field OID"));
            node->kind = Node::Kind::CertificateField;
            node->value = oid;
            return node;
        }
        if (key == QLatin1String("subject.OU") || key == QLatin1String("subject.CN")) {
            node->kind = Node::Kind::CertificateSubject;
            node->organizationalUnit = key == QLatin1String("subject.OU");
            if (take().type != Token::Type::Equals)
                return fail(QStringLiteral("expected '='"));
            const auto value = string();
            if (!value)
                return nullptr;
            node->value = *value;
            return node;
        }
        return fail(QStringLiteral("unsupported certificate key"));
    }

    // A reference, so the caller's text must outlive the parser; createWithString uses it within
    // one expression.
    const QString &m_text;
    std::vector<Token> m_tokens;
    std::size_t m_position = 0;
    QString m_error;
};

// The pointer refers into subject.chain and is valid as long as that is unchanged. With two
// certificates, 0 and 1 find one, 2 gives null and RootPosition gives the second.
const Certificate *certificateAt(const Requirement::Subject &subject, int position)
{
    if (subject.chain.isEmpty())
        return nullptr;
    if (position == RootPosition)
        return &subject.chain.last();
    return position < subject.chain.size() ? &subject.chain.at(position) : nullptr;
}

// Absent facts make a clause false, and Not then turns that into true: !certificate 5[field.1.2]
// holds for a chain of two.
bool evaluate(const Node &node, const Requirement::Subject &subject)
{
    switch (node.kind) {
    case Node::Kind::And:
        return evaluate(*node.left, subject) && evaluate(*node.right, subject);
    case Node::Kind::Or:
        return evaluate(*node.left, subject) || evaluate(*node.right, subject);
    case Node::Kind::Not:
        return !evaluate(*node.left, subject);
    case Node::Kind::Anchor:
        return subject.anchored && !subject.chain.isEmpty();
    case Node::Kind::Identifier:
        // An unset identifier matches nothing, not even an empty literal. The hash and subject
        // clauses follow the same rule.
        return !subject.identifier.isEmpty() && subject.identifier == node.value;
    case Node::Kind::CdHash:
        return !subject.codeDirectoryHash.isEmpty() && subject.codeDirectoryHash == node.hash;
    case Node::Kind::CertificateField: {
        const Certificate *certificate = certificateAt(subject, node.position);
        return certificate && certificate->hasField(node.value);
    }
    case Node::Kind::CertificateSubject: {
        const Certificate *certificate = certificateAt(subject, node.position);
        if (!certificate)
            return false;
        const QString &actual = node.organizationalUnit ? certificate->organizationalUnit() : certificate->commonName();
        return !actual.isEmpty() && actual == node.value;
    }
    }
    // Reached only for a kind outside the enum, which counts as not satisfied.
    return false;
}

} // namespace

// Copies share one tree through m_root. It is const, and compiling into one copy replaces that
// copy's pointer, so the others keep their old tree.
Requirement::Requirement() = default;
Requirement::~Requirement() = default;
Requirement::Requirement(const Requirement &) = default;
Requirement &Requirement::operator=(const Requirement &) = default;

// On failure *requirement keeps its former content and reason, if given, gets the message; on
// success reason is untouched. A null requirement merely checks the syntax.
OSStatus Requirement::createWithString(const QString &text, SecCSFlags, Requirement *requirement, QString *reason)
{
    QString why;
    std::unique_ptr<Node> root;
    if (text.size() > MaximumLength)
        why = QStringLiteral("requirement text too long");
    else
        root = Parser(text).parse(&why);
    if (!root) {
        if (reason)
            *reason = why;
        return errSecCSReqInvalid;
    }
    if (requirement) {
        requirement->m_text = text;
        requirement->m_root = std::move(root);
    }
    return errSecSuccess;
}

// The inverse of the tokenizer's string branch: a"b becomes "a\"b", which reads back as a"b. Both
// must agree on the escapes.
QString Requirement::quoted(const QString &value)
{
    QString result = QStringLiteral("\"");
    for (QChar c : value) {
        if (c == QLatin1Char('"') || c == QLatin1Char('\\'))
            result.append(QLatin1Char('\\'));
        result.append(c);
    }
    result.append(QLatin1Char('"'));
    return result;
}

// A requirement that was never compiled is satisfied by nothing, rather than by everything.
bool Requirement::isSatisfiedBy(const Subject &subject) const
{
    return m_root && evaluate(*m_root, subject);
}

} // namespace codesign
