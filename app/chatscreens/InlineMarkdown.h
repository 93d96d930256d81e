// InlineMarkdown: the inline part of Markdown that incoming chat bubbles understand, read into
// runs of plain text with formats. Nothing in it is ever markup: no HTML, no images.
#pragma once

#include "base/core/Result.h"

#include <QList>
#include <QString>
#include <QUrl>

class QTextCursor;
class QTextCharFormat;
class QColor;

namespace olvane {

/// A stretch of text with one set of formats, and the address it links to.
struct InlineRun
{
    enum Format : unsigned {
        strong = 1u << 0,
        emphasis = 1u << 1,
        code = 1u << 2,
        strikethrough = 1u << 3,
    };

    /// Shown exactly as it stands, never read as markup.
    QString text;
    /// A combination of `Format` bits.
    unsigned formats = 0;
    /// Only ever an https or mailto address (see isOpenableLink); empty for no link.
    QUrl link;

    friend bool operator==(const InlineRun&, const InlineRun&) = default;
};

/// What a bubble shows: the runs in order.
struct InlineText
{
    QList<InlineRun> runs;

    /// The text without its formats.
    QString plainText() const;
    /// One unformatted run of `text` (or none for empty text).
    static InlineText plain(const QString& text);

    friend bool operator==(const InlineText&, const InlineText&) = default;
};

/// Longer texts are not read as Markdown (shown as typed) so that a huge reply costs no more
/// than its layout.
inline constexpr qsizetype kInlineMarkdownMaxLength = 64 * 1024;

/// Reads emphasis (`*a*`, `_a_`), strong (`**a**`, `__a__`), strikethrough (`~~a~~`), code
/// spans, backslash escapes, a few character references, inline links `[text](address)` and
/// autolinks `<address>`. Every other character, line break and space stays as written; block
/// syntax (headings, lists, quotes), raw HTML and references are plain text; an image
/// `![alt](address)` shows only its alt text. A link whose address is not https or mailto shows
/// its text unlinked. Unclosed markers are literal. Fails (code "markdown.unreadable") on text
/// longer than kInlineMarkdownMaxLength or holding a lone UTF-16 surrogate.
Result<InlineText> parseInlineMarkdown(const QString& text);

/// The bubble's text: the parsed text, or `text` unchanged as one plain run when it cannot be
/// read.
InlineText inlineMarkdownOrPlain(const QString& text);

/// True only for https addresses with a host and mailto addresses with a recipient.
bool isOpenableLink(const QUrl& url);

/// The address as it may be opened: a mail address keeps only its subject and body, since other
/// fields (such as attachments) would have the mail program act on the sender's behalf.
QUrl openableLink(const QUrl& url);

/// Inserts the runs at the cursor as plain text in `base`'s format with the runs' formats on
/// top; links are anchors in `linkColor`, underlined. Never interprets markup.
void insertInlineText(QTextCursor& cursor, const InlineText& text, const QTextCharFormat& base,
                      const QColor& linkColor);

} // namespace olvane
