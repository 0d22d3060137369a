/*
 * Vets raw property-list bytes before a reader builds anything from them, and answers with an
 * empty string or the reason for refusal. The binary check validates the trailer and offset table
 * first, since later lookups rely on them, then walks the objects reachable from the root with an
 * explicit stack, tracking nesting, cycles and the size of the tree once shared objects are
 * copied. The XML check is no parser: it hops from one "<" to the next, skips comments, CDATA and
 * declarations, and matches tags to bound the nesting.
 */
#include "platform/plist/PropertyListInputCheck.h"

#include "platform/plist/PropertyListFormat.h"

#include <algorithm>
#include <cstring>
#include <vector>

using PropertyListFormat::depthText;
using PropertyListFormat::invalidText;
using PropertyListFormat::readBigEndian;

namespace {

// Binary input may share one object among many references; libplist expands every
// reference into its own copy, so a small file can ask for an enormous tree.
constexpr quint64 MaximumExpandedObjects = 2 * 1024 * 1024;

// libplist aborts the process on a dictionary key holding U+0000, and hands a string
// holding one to C code that cuts it short; neither can be read faithfully.
bool textHoldsNul(const uchar *text, quint64 count, bool utf16)
{
    // In the single-byte form any zero byte is a NUL. In UTF-16 a unit counts only when both its
    // bytes are zero, since "A" is stored as 00 41.
    if (!utf16)
        return std::memchr(text, 0, size_t(count)) != nullptr;
    for (quint64 i = 0; i < count; ++i) {
        if ((text[2 * i] | text[2 * i + 1]) == 0)
            return true;
    }
    return false;
}

} // namespace

namespace PropertyListInputCheck {

QString checkBinary(const QByteArray &bytes)
{
    const auto *data = reinterpret_cast<const uchar *>(bytes.constData());
    const quint64 length = quint64(bytes.size());
    // With at least 40 bytes present, subtracting the 32-byte trailer from length cannot wrap.
    if (length < 8 + 32 || std::memcmp(data, "bplist00", 8) != 0)
        return invalidText(QStringLiteral("truncated or unknown binary header"));

    const uchar *trailer = data + length - 32;
    const int offsetSize = trailer[6];
    const int refSize = trailer[7];
    const quint64 objectCount = readBigEndian(trailer + 8, 8);
    const quint64 rootObject = readBigEndian(trailer + 16, 8);
    const quint64 tableOffset = readBigEndian(trailer + 24, 8);
    if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8)
        return invalidText(QStringLiteral("bad trailer"));
    if (objectCount == 0 || rootObject >= objectCount || tableOffset < 8 || tableOffset >= length - 32)
        return invalidText(QStringLiteral("bad trailer"));
    // Dividing the available space, instead of multiplying the count, keeps a huge objectCount
    // from wrapping past the check. It also bounds the three vectors below by the size of the
    // input.
    if (objectCount > (length - 32 - tableOffset) / quint64(offsetSize))
        return invalidText(QStringLiteral("truncated offset table"));
    const quint64 dataEnd = tableOffset; // objects lie in [8, tableOffset)

    // The object number must be below objectCount, or this reads past the table; the root is
    // checked above and each child before it is entered.
    auto offsetOf = [&](quint64 object) { return readBigEndian(data + tableOffset + object * offsetSize, offsetSize); };

    // Reads the element count that follows a marker; answers false when it runs out.
    auto readCount = [&](quint64 &pos, quint64 &count) {
        const uchar marker = data[pos];
        count = marker & 0x0F;
        ++pos;
        if (count != 0x0F)
            return true;
        // A low half of F means that the count follows as an integer object: marker 1x, then 2 to
        // the power x bytes. 5F 10 14 announces 20 characters and leaves pos three bytes past the
        // start.
        if (pos >= dataEnd || (data[pos] & 0xF0) != 0x10)
            return false;
        const int size = 1 << (data[pos] & 0x0F);
        ++pos;
        if (size > 8 || pos + size > dataEnd)
            return false;
        count = readBigEndian(data + pos, size);
        pos += size;
        return true;
    };

    // Per object: 0 not seen, 1 on the current path, 2 done.
    std::vector<quint8> state(objectCount, 0);
    // The container levels an object holds, itself included; never above the limit.
    std::vector<quint16> depth(objectCount, 0);
    // Nodes the object becomes when every reference is copied, itself included. An array naming
    // the same one-entry dictionary twice counts 1 + 3 + 3 = 7.
    std::vector<quint64> expanded(objectCount, 0);

    // One open container. Keeping these on the heap lets hostile nesting reach the depth limit
    // instead of exhausting the call stack.
    struct Frame
    {
        quint64 object;
        quint64 refs; // position of the first reference
        quint64 refCount;
        quint64 next; // index of the next reference to visit
        // The most container levels found in any child so far; 0 while there are only plain
        // scalars.
        quint64 childDepth;
        // Starts at 1 for the container itself, then gains each child's expanded size.
        quint64 childObjects;
    };
    std::vector<Frame> stack;

    // Validates one object; pushes a frame for containers, finishes scalars at once.
    QString failure;
    auto enter = [&](quint64 object) -> bool {
        const quint64 pos0 = offsetOf(object);
        if (pos0 < 8 || pos0 >= dataEnd) {
            failure = invalidText(QStringLiteral("object offset out of range"));
            return false;
        }
        const uchar marker = data[pos0];
        const int kind = marker >> 4;
        quint64 pos = pos0;
        quint64 count = 0;
        quint64 extent = 0;
        bool container = false;
        switch (kind) {
        case 0x0:
            if (marker != 0x00 && marker != 0x08 && marker != 0x09 && marker != 0x0F) {
                failure = invalidText(QStringLiteral("unknown object type"));
                return false;
            }
            extent = 1;
            break;
        case 0x1:
        case 0x2:
            if ((marker & 0x0F) > 4) {
                failure = invalidText(QStringLiteral("bad number size"));
                return false;
            }
            // The low half is an exponent: marker 13 is followed by 8 bytes, so the object takes
            // 9.
            extent = 1 + (quint64(1) << (marker & 0x0F));
            break;
        case 0x3:
            if (marker != 0x33) {
                failure = invalidText(QStringLiteral("bad date"));
                return false;
            }
            extent = 9;
            break;
        case 0x8:
            // Here the low half is the byte count less one, not an exponent: marker 83 has four
            // bytes after it, five in all.
            extent = 1 + (marker & 0x0F) + 1;
            break;
        case 0x4:
        case 0x5:
        case 0x6:
            // A count may be any 64-bit number. Capping it at dataEnd first keeps the
            // multiplications below from overflowing.
            if (!readCount(pos, count) || count > dataEnd) {
                failure = invalidText(QStringLiteral("truncated object"));
                return false;
            }
            extent = (pos - pos0) + count * (kind == 0x6 ? 2 : 1);
            // The scan runs only when the text lies wholly inside the object area; a longer one is
            // refused further down. Data is left out, as zero bytes are ordinary there.
            if (kind != 0x4 && extent <= dataEnd - pos0 && textHoldsNul(data + pos, count, kind == 0x6)) {
                failure = invalidText(QStringLiteral("text with a NUL character"));
                return false;
            }
            break;
        case 0xA:
        case 0xC:
        case 0xD:
            if (!readCount(pos, count) || count > dataEnd) {
                failure = invalidText(QStringLiteral("truncated object"));
                return false;
            }
            // A dictionary's count is in entries, each with a key reference and a value reference.
            if (kind == 0xD)
                count *= 2;
            extent = (pos - pos0) + count * refSize;
            container = true;
            break;
        default:
            failure = invalidText(QStringLiteral("unknown object type"));
            return false;
        }
        // Comparing with the space left avoids adding an unchecked extent to a position.
        if (extent > dataEnd - pos0) {
            failure = invalidText(QStringLiteral("truncated object"));
            return false;
        }
        if (!container) {
            // A UID is read as a dictionary of one entry, a level of its own.
            const bool uid = kind == 0x8;
            if (uid && stack.size() + 1 > size_t(PropertyList::MaximumDepth)) {
                failure = depthText();
                return false;
            }
            // Done at once, so later references to this object take the shortcut for finished ones
            // in the loop below.
            state[object] = 2;
            depth[object] = uid ? 1 : 0;
            expanded[object] = 1;
            return true;
        }
        state[object] = 1;
        stack.push_back(Frame { object, pos, count, 0, 0, 1 });
        if (stack.size() > size_t(PropertyList::MaximumDepth)) {
            failure = depthText();
            return false;
        }
        return true;
    };

    // A scalar root leaves the stack empty, and the loop is skipped.
    if (!enter(rootObject))
        return failure;
    while (!stack.empty()) {
        Frame &frame = stack.back();
        // An empty container gets here on its first turn and ends with depth 1 and size 1.
        if (frame.next == frame.refCount) {
            const quint64 object = frame.object;
            state[object] = 2;
            depth[object] = quint16(frame.childDepth + 1);
            expanded[object] = frame.childObjects;
            stack.pop_back();
            if (!stack.empty()) {
                Frame &parent = stack.back();
                parent.childDepth = std::max<quint64>(parent.childDepth, depth[object]);
                parent.childObjects += expanded[object];
                // Tested after every addition, so the sums stay small. Arrays that each name the
                // next one twice roughly double the size per level: 20 such levels over one scalar
                // give 2097151 and pass this test, 21 do not.
                if (parent.childObjects > MaximumExpandedObjects)
                    return invalidText(QStringLiteral("too many objects"));
            }
            continue;
        }
        const quint64 child = readBigEndian(data + frame.refs + frame.next * refSize, refSize);
        // Advanced before enter is called, because pushing a frame may move the stack's storage
        // and leave this reference dangling.
        ++frame.next;
        if (child >= objectCount)
            return invalidText(QStringLiteral("object reference out of range"));
        // The child is still open further up the stack, so following it would never end. Meeting a
        // finished object again is mere sharing and is allowed.
        if (state[child] == 1)
            return invalidText(QStringLiteral("object refers to itself"));
        if (state[child] == 2) {
            // Read again here, the shared object lies as deep as this position makes it.
            if (stack.size() + depth[child] > size_t(PropertyList::MaximumDepth))
                return depthText();
            frame.childDepth = std::max<quint64>(frame.childDepth, depth[child]);
            frame.childObjects += expanded[child];
            if (frame.childObjects > MaximumExpandedObjects)
                return invalidText(QStringLiteral("too many objects"));
            continue;
        }
        const size_t before = stack.size();
        if (!enter(child))
            return failure;
        // A container pushed a frame instead, and reports to its parent when that frame is popped.
        if (stack.size() == before) { // a scalar, done at once
            Frame &same = stack.back();
            same.childDepth = std::max<quint64>(same.childDepth, depth[child]);
            same.childObjects += 1;
            if (same.childObjects > MaximumExpandedObjects)
                return invalidText(QStringLiteral("too many objects"));
        }
    }
    return {};
}

QString checkXml(const QByteArray &bytes)
{
    const char *p = bytes.constData();
    const char *end = p + bytes.size();
    // No XML document holds one; libplist would cut the text it falls in short.
    if (std::memchr(p, 0, size_t(end - p)))
        return invalidText(QStringLiteral("NUL character"));
    std::vector<QByteArray> open;
    int containers = 0;
    // Other elements (plist, key, leaves) add a few levels around the containers.
    const size_t elementLimit = size_t(PropertyList::MaximumDepth) + 8;
    // Only these two elements count as levels of the value; the element limit bounds nesting made
    // of other names.
    auto isContainer = [](const QByteArray &name) { return name == "array" || name == "dict"; };

    // Answers the position just after the terminator, or null when it is missing, which the end of
    // the loop turns into a refusal.
    auto skipPast = [&](const char *from, const char *terminator) -> const char * {
        const size_t n = std::strlen(terminator);
        for (const char *q = from; q + n <= end; ++q) {
            if (std::memcmp(q, terminator, n) == 0)
                return q + n;
        }
        return nullptr;
    };
    auto startsWith = [&](const char *at, const char *prefix) {
        const size_t n = std::strlen(prefix);
        return size_t(end - at) >= n && std::memcmp(at, prefix, n) == 0;
    };

    while (p < end) {
        p = static_cast<const char *>(std::memchr(p, '<', size_t(end - p)));
        if (!p)
            break;
        // Comments and CDATA are tried before the general "<!", which they also begin with. Tags
        // inside them are not markup: "<!-- <array> -->" must not open a level.
        if (startsWith(p, "<!--")) {
            p = skipPast(p + 4, "-->");
        } else if (startsWith(p, "<![CDATA[")) {
            p = skipPast(p + 9, "]]>");
        } else if (startsWith(p, "<?")) {
            p = skipPast(p + 2, "?>");
        } else if (startsWith(p, "<!")) {
            const char *bracket = nullptr;
            const char *close = nullptr;
            for (const char *q = p + 2; q < end; ++q) {
                if (*q == '[' && !bracket)
                    bracket = q;
                if (*q == '>') {
                    close = q;
                    break;
                }
            }
            // A "[" before the first ">" means an internal subset, whose own declarations contain
            // ">". In <!DOCTYPE plist [<!ENTITY a "b">]> the first ">" ends the entity, so the
            // search goes on to "]>".
            p = (bracket && close && bracket < close) ? skipPast(bracket, "]>") : (close ? close + 1 : nullptr);
        } else {
            const bool closing = p + 1 < end && p[1] == '/';
            const char *nameStart = p + (closing ? 2 : 1);
            const char *q = nameStart;
            // Stopping at "/" and white space leaves the bare name, so <true/> and <plist
            // version="1.0"> give "true" and "plist".
            while (q < end && *q != '>' && *q != '/' && *q != ' ' && *q != '\t' && *q != '\n' && *q != '\r')
                ++q;
            const QByteArray name(nameStart, int(q - nameStart));
            const char *close = static_cast<const char *>(std::memchr(q, '>', size_t(end - q)));
            if (!close)
                return invalidText(QStringLiteral("unterminated tag"));
            if (closing) {
                // Since a closing tag must name the innermost open element, each decrement of
                // containers pairs with an earlier increment and the count cannot fall below zero.
                if (open.empty() || open.back() != name)
                    return invalidText(QStringLiteral("mismatched closing tag"));
                if (isContainer(name))
                    --containers;
                open.pop_back();
            } else if (close[-1] != '/') {
                open.push_back(name);
                if (isContainer(name))
                    ++containers;
                if (containers > PropertyList::MaximumDepth || open.size() > elementLimit)
                    return depthText();
            }
            p = close + 1;
        }
        if (!p)
            return invalidText(QStringLiteral("unterminated markup"));
    }
    return {};
}

} // namespace PropertyListInputCheck
