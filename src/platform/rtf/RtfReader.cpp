/*
 * Turns RTF bytes into formatted text in a QTextDocument in one forward pass. RtfReader::read
 * checks size and header, then Parser::run splits the input into braces, control sequences and
 * plain bytes. Text passes through character(), which drops it, adds it to a field instruction or
 * gathers it in m_run; flush() inserts that run with the format of the innermost group. Code that
 * changes the format or the group must therefore flush first, or earlier text takes on the new
 * look.
 */
#include "platform/rtf/RtfReader.h"

#include "platform/files/RegularFile.h"

#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

#include <cerrno>
#include <utility>
#include <vector>

namespace {

// Windows code page 1252 for 0x80-0x9F; the rest of the byte range is Latin-1.
constexpr char16_t Cp1252High[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD,
    0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A,
    0x0153, 0xFFFD, 0x017E, 0x0178,
};

// The parameter is unsigned so that bytes from 0x80 up cannot become negative table indexes. 0x85
// reads entry 5, while 0xE9 stays U+00E9.
QChar fromCp1252(unsigned char byte)
{
    if (byte >= 0x80 && byte < 0xA0)
        return QChar(Cp1252High[byte - 0x80]);
    return QChar(byte);
}

// Decides what character() does with text: Skip drops it, FieldInstruction collects it in the
// field, and Text and FieldResult go to the document, the latter as a link if the field has a URL.
enum class Destination { Text, Skip, FieldInstruction, FieldResult };

// Copied from the enclosing group at an opening brace and dropped at the closing one, which is how
// formatting set inside a group ends with it.
struct GroupState
{
    bool bold = false;
    bool italic = false;
    bool underline = false;
    int unicodeSkip = 1;
    Destination destination = Destination::Text;
    bool ignorable = false; // the group began with \*
    int field = -1;         // index of the field this group belongs to
};

// Kept in m_fields rather than on the group stack, because the instruction and the result are
// sibling groups: the URL must survive the closing of the first to be used in the second.
struct Field
{
    QString instruction;
    QString url;
};

class Parser
{
public:
    Parser(const QByteArray &data, QTextDocument *document)
        : m_data(data)
        , m_cursor(document)
    {
        // The base state is never popped, so state() is valid even when the input has too many
        // closing braces.
        m_stack.push_back(GroupState {});
        m_cursor.beginEditBlock();
    }
    ~Parser() { m_cursor.endEditBlock(); }
    Parser(const Parser &) = delete;
    Parser &operator=(const Parser &) = delete;

    void run()
    {
        const qsizetype size = m_data.size();
        while (m_pos < size) {
            const char c = m_data.at(m_pos);
            if (c == '{') {
                ++m_pos;
                openGroup();
            } else if (c == '}') {
                ++m_pos;
                closeGroup();
            } else if (c == '\\') {
                ++m_pos;
                controlSequence();
            } else if (c == '\r' || c == '\n') {
                // Raw line breaks only wrap the source. A paragraph needs \par or a similar word,
                // or a backslash right before the line break.
                ++m_pos;
            } else {
                ++m_pos;
                character(fromCp1252(static_cast<unsigned char>(c)));
            }
        }
        // Inserts text still waiting when the input ends, for example after a missing closing
        // brace.
        flush();
    }

private:
    GroupState &state() { return m_stack.back(); }

    void openGroup()
    {
        // The base state counts towards the limit: with a maximum of 64, 63 nested groups get a
        // state and the next one is skipped. From then on m_skippedDepth counts braces, so that
        // the matching one ends the skipping.
        if (m_skippedDepth > 0 || int(m_stack.size()) >= RtfReader::MaximumDepth) {
            // Too deep: everything up to the matching brace is left out.
            ++m_skippedDepth;
            return;
        }
        flush();
        GroupState next = state();
        next.ignorable = false;
        m_stack.push_back(next);
    }

    void closeGroup()
    {
        if (m_skippedDepth > 0) {
            --m_skippedDepth;
            return;
        }
        if (m_stack.size() <= 1)
            return; // an unbalanced brace closes nothing
        // Must come before the pop, since the waiting run needs the format of the group being
        // closed.
        flush();
        const GroupState closing = state();
        m_stack.pop_back();
        // Groups nested in the instruction inherit its destination, so the URL may be worked out
        // several times; the outermost closing brace does it last, from the whole instruction.
        if (closing.destination == Destination::FieldInstruction && closing.field >= 0)
            m_fields[size_t(closing.field)].url = hyperlinkTarget(m_fields[size_t(closing.field)].instruction);
    }

    // Reads a word, an optional signed number and one delimiting space. \b0 text gives the word b
    // with parameter 0, and the text starts at the t.
    void controlSequence()
    {
        if (m_pos >= m_data.size())
            return;
        const char c = m_data.at(m_pos);
        if (!isLetter(c)) {
            // Moves past the symbol even in a skipped group, so an escaped brace there is not
            // counted as nesting.
            ++m_pos;
            controlSymbol(c);
            return;
        }
        const qsizetype start = m_pos;
        while (m_pos < m_data.size() && isLetter(m_data.at(m_pos)) && m_pos - start < 32)
            ++m_pos;
        const QByteArray word = m_data.mid(start, m_pos - start);
        bool hasParameter = false;
        bool negative = false;
        qint64 parameter = 0;
        if (m_pos < m_data.size() && m_data.at(m_pos) == '-') {
            negative = true;
            ++m_pos;
        }
        int digits = 0;
        while (m_pos < m_data.size() && m_data.at(m_pos) >= '0' && m_data.at(m_pos) <= '9') {
            // Further digits are consumed but not added, which keeps the value at 9999999999 or
            // less and so free of overflow.
            if (digits < 10)
                parameter = parameter * 10 + (m_data.at(m_pos) - '0');
            ++digits;
            ++m_pos;
        }
        hasParameter = digits > 0;
        if (negative)
            parameter = -parameter;
        // Only one space belongs to the control word; a second one is text.
        if (m_pos < m_data.size() && m_data.at(m_pos) == ' ')
            ++m_pos;
        if (m_skippedDepth == 0)
            controlWord(word, hasParameter, parameter);
    }

    void controlSymbol(char c)
    {
        if (m_skippedDepth > 0)
            return;
        switch (c) {
        case '\\':
        case '{':
        case '}':
            character(QChar::fromLatin1(c));
            break;
        case '~':
            character(QChar(0x00A0));
            break;
        case '_':
            character(QChar(0x2011));
            break;
        case '*':
            state().ignorable = true;
            break;
        case '\'': {
            // \'e9 gives 14 * 16 + 9 = 233. If either digit is missing or invalid, m_pos stays put
            // and what follows is read as ordinary input.
            const int high = m_pos < m_data.size() ? hexValue(m_data.at(m_pos)) : -1;
            const int low = m_pos + 1 < m_data.size() ? hexValue(m_data.at(m_pos + 1)) : -1;
            if (high < 0 || low < 0)
                break;
            m_pos += 2;
            // An escape counts as one fallback character. It is counted here, so the call below
            // passes false to keep character() from counting it again.
            if (m_pendingSkip > 0) {
                --m_pendingSkip;
                break;
            }
            character(fromCp1252(static_cast<unsigned char>(high * 16 + low)), false);
            break;
        }
        case '\n':
        case '\r':
            paragraph();
            break;
        default:
            break; // \- (optional hyphen), \| and others have no visible form here
        }
    }

    void controlWord(const QByteArray &word, bool hasParameter, qint64 parameter)
    {
        GroupState &s = state();
        // \b and \b1 switch on, \b0 switches off.
        const bool on = !hasParameter || parameter != 0;
        // \* marks only the word right after it.
        const bool ignorable = std::exchange(s.ignorable, false);
        // Tested before the ignorable check, because the instruction is usually written as
        // {\*\fldinst ...} and would otherwise be skipped, losing the link.
        if (word == "fldinst" && s.field >= 0) {
            s.destination = Destination::FieldInstruction;
            return;
        }
        if (ignorable && s.destination != Destination::Skip) {
            // An ignorable destination we do not know: left out whole.
            s.destination = Destination::Skip;
            return;
        }
        if (word == "par" || word == "sect" || word == "page") {
            paragraph();
        } else if (word == "line") {
            character(QChar(QChar::LineSeparator));
        } else if (word == "tab") {
            character(QLatin1Char('\t'));
        } else if (word == "b") {
            setFormat(&GroupState::bold, on);
        } else if (word == "i") {
            setFormat(&GroupState::italic, on);
        } else if (word == "ul") {
            setFormat(&GroupState::underline, on);
        } else if (word == "ulnone") {
            setFormat(&GroupState::underline, false);
        } else if (word == "plain") {
            flush();
            s.bold = s.italic = s.underline = false;
        } else if (word == "u") {
            if (hasParameter) {
                const qint64 code = parameter < 0 ? parameter + 65536 : parameter;
                character(code >= 0 && code <= 0xFFFF ? QChar(char16_t(code)) : QChar(QChar::ReplacementCharacter), false);
                m_pendingSkip = s.unicodeSkip;
            }
        } else if (word == "uc") {
            // A value outside 0 to 8 leaves the earlier one in force, which limits how much text
            // one escape can drop.
            if (hasParameter && parameter >= 0 && parameter <= 8)
                s.unicodeSkip = int(parameter);
        } else if (word == "qc" || word == "ql" || word == "qr" || word == "qj") {
            // Alignment belongs to the parser, not to the group, so a closing brace does not
            // restore it.
            m_alignment = word == "qc" ? Qt::AlignHCenter : word == "qr" ? Qt::AlignRight
                : word == "qj"                                          ? Qt::AlignJustify
                                                                        : Qt::AlignLeft;
            applyAlignment();
        } else if (word == "pard") {
            m_alignment = Qt::AlignLeft;
            m_inTable = false;
            applyAlignment();
        } else if (word == "trowd") {
            m_inTable = true;
        } else if (word == "row") {
            m_inTable = false;
        } else if (word == "field") {
            flush();
            m_fields.push_back(Field {});
            // An index, not a pointer, because m_fields may reallocate as more fields are added.
            // Nested groups inherit it and so find their field.
            s.field = int(m_fields.size() - 1);
        } else if (word == "fldrslt") {
            flush();
            // A result outside any field is kept as plain text.
            s.destination = s.field >= 0 ? Destination::FieldResult : Destination::Text;
        } else if (isSkippedDestination(word)) {
            s.destination = Destination::Skip;
        }
    }

    // Lists destinations to skip even without \*. For other unknown words only the word is
    // ignored, and the text of the group is kept.
    static bool isSkippedDestination(const QByteArray &word)
    {
        static const char *const skipped[] = { "fonttbl", "colortbl", "stylesheet", "info", "pict", "header",
            "footer", "headerl", "headerr", "footerl", "footerr", "footnote", "listtable", "listoverridetable",
            "expandedcolortbl", "generator", "themedata", "latentstyles", "datastore", "object", "xmlnstbl",
            "rsidtbl", "nonshppict", "shp", "filetbl", "revtbl", "pgdsctbl" };
        for (const char *name : skipped) {
            if (word == name)
                return true;
        }
        return false;
    }

    void setFormat(bool GroupState::*member, bool value)
    {
        // Repeating a format already in force does not split the run.
        if (state().*member == value)
            return;
        flush();
        state().*member = value;
    }

    void character(QChar c, bool countsForSkip = true)
    {
        if (m_skippedDepth > 0)
            return;
        if (countsForSkip && m_pendingSkip > 0) {
            --m_pendingSkip;
            return;
        }
        const GroupState &s = state();
        switch (s.destination) {
        case Destination::Skip:
            return;
        case Destination::FieldInstruction:
            // Stops collecting at 4096 characters; the rest of the instruction is dropped.
            if (s.field >= 0 && m_fields[size_t(s.field)].instruction.size() < 4096)
                m_fields[size_t(s.field)].instruction.append(c);
            return;
        case Destination::Text:
        case Destination::FieldResult:
            break;
        }
        // Comes after the switch, so a field instruction inside a table row is still collected.
        if (m_inTable)
            return;
        m_run.append(c);
    }

    void paragraph()
    {
        if (m_skippedDepth > 0)
            return;
        m_pendingSkip = 0;
        const GroupState &s = state();
        if (s.destination == Destination::Skip || s.destination == Destination::FieldInstruction || m_inTable)
            return;
        // The run belongs to the paragraph being ended, so it goes in before the new block.
        flush();
        m_cursor.insertBlock();
        applyAlignment();
    }

    // Works on the whole block the cursor is in, so an alignment word in the middle of a paragraph
    // also affects the text before it.
    void applyAlignment()
    {
        QTextBlockFormat format = m_cursor.blockFormat();
        if (format.alignment() == m_alignment)
            return;
        format.setAlignment(m_alignment);
        m_cursor.setBlockFormat(format);
    }

    void flush()
    {
        if (m_run.isEmpty())
            return;
        const GroupState &s = state();
        QTextCharFormat format;
        if (s.bold)
            format.setFontWeight(QFont::Bold);
        if (s.italic)
            format.setFontItalic(true);
        if (s.underline)
            format.setFontUnderline(true);
        if (s.destination == Destination::FieldResult && s.field >= 0) {
            const QString &url = m_fields[size_t(s.field)].url;
            // The URL is known only once the instruction group has closed. Without one, the result
            // is inserted as ordinary text.
            if (!url.isEmpty()) {
                format.setAnchor(true);
                format.setAnchorHref(url);
                format.setFontUnderline(true);
            }
        }
        m_cursor.insertText(m_run, format);
        m_run.clear();
    }

    // HYPERLINK "url" (switches such as \l are left out).
    static QString hyperlinkTarget(const QString &instruction)
    {
        const QString trimmed = instruction.trimmed();
        if (!trimmed.startsWith(QLatin1String("HYPERLINK"), Qt::CaseInsensitive))
            return {};
        const qsizetype open = trimmed.indexOf(QLatin1Char('"'));
        // Without quotes, the first word after the nine letters of HYPERLINK is the target.
        if (open < 0)
            return trimmed.mid(9).trimmed().section(QLatin1Char(' '), 0, 0);
        const qsizetype close = trimmed.indexOf(QLatin1Char('"'), open + 1);
        // A missing closing quote gives an empty URL, and so no link.
        return close < 0 ? QString() : trimmed.mid(open + 1, close - open - 1);
    }

    static bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
    static int hexValue(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    // Held by reference, so the data must outlive the parser.
    const QByteArray &m_data;
    qsizetype m_pos = 0;
    QTextCursor m_cursor;
    std::vector<GroupState> m_stack;
    std::vector<Field> m_fields;
    // Text not yet inserted; all of it shares one format.
    QString m_run;
    int m_skippedDepth = 0;
    int m_pendingSkip = 0;
    bool m_inTable = false;
    Qt::Alignment m_alignment = Qt::AlignLeft;
};

} // namespace

bool RtfReader::read(const QByteArray &data, QTextDocument *document, QString *error)
{
    // Done before the checks, so each failure below leaves the document empty.
    document->clear();
    if (data.size() > MaximumInputSize) {
        if (error)
            *error = QStringLiteral("The text is too large.");
        return false;
    }
    qsizetype start = 0;
    while (start < data.size() && QChar::isSpace(uchar(data.at(start))))
        ++start;
    if (!data.mid(start, 5).startsWith("{\\rtf")) {
        if (error)
            *error = QStringLiteral("The text is not in RTF.");
        return false;
    }
    // One edit block without undo: the cursor then skips its per-insertion layout of the
    // block (quadratic in a block's fragments) and no undo step is kept per insertion.
    const bool undo = document->isUndoRedoEnabled();
    document->setUndoRedoEnabled(false);
    {
        // The inner scope destroys the parser, and so ends its edit block, before undo is
        // restored.
        Parser parser(data, document);
        parser.run();
    }
    document->setUndoRedoEnabled(undo);
    return true;
}

bool RtfReader::readFile(const QString &path, QTextDocument *document, QString *error)
{
    Error readError;
    const std::optional<QByteArray> data = readRegularFile(path, MaximumInputSize, &readError);
    if (!data) {
        // read() is not reached on this path, so the document is emptied here to keep the same
        // result on failure.
        document->clear();
        if (error)
            *error = readError.code == EFBIG ? QStringLiteral("The text is too large.") : readError.description;
        return false;
    }
    return read(*data, document, error);
}
