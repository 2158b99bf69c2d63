// the live page: one self-contained file, its script and style inline and allowed by their hashes

#include "web_reply.h"

#include <QCryptographicHash>
#include <QFile>

// the page lives in this library's resources, which a static library must name to keep
static void loadPageResource()
{
    Q_INIT_RESOURCE(web);
}

namespace {

QByteArray pageFile()
{
    loadPageResource();
    QFile file(QStringLiteral(":/web/live_page.html"));
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// 'sha256-…' of what stands between <tag> and </tag>
QByteArray hashSource(const QByteArray &page, const QByteArray &tag)
{
    const QByteArray open = "<" + tag + ">";
    const int start = page.indexOf(open);
    const int end = page.indexOf("</" + tag + ">", start);
    if (start < 0 || end < 0)
        return QByteArray();
    const QByteArray content = page.mid(start + open.size(), end - start - open.size());
    return "'sha256-" + QCryptographicHash::hash(content, QCryptographicHash::Sha256).toBase64() + "'";
}

} // namespace

QByteArray livePage()
{
    static const QByteArray page = pageFile();
    return page;
}

QByteArray livePagePolicy()
{
    static const QByteArray policy = "default-src 'none'; script-src " + hashSource(livePage(), "script")
                                     + "; style-src " + hashSource(livePage(), "style")
                                     + "; connect-src 'self'; base-uri 'none'; form-action 'none'; "
                                       "frame-ancestors 'none'";
    return policy;
}
