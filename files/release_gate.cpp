#include "release_gate.h"

#include "files/image_rules.h"
#include "settings/settings.h"

#include <QCoreApplication>

namespace {

// the file the loaded image was read from: a load checks that the size field holds the
// file's size, so the fill is what lies past it
QByteArray loadedFile(const QByteArray &loaded)
{
    const std::optional<quint32> size = declaredImageSize(loaded);
    return size ? loaded.left(int(*size)) : loaded;
}

} // namespace

QString releaseRefusalMessage(ReleaseRefusal refusal)
{
    switch (refusal) {
    case ReleaseRefusal::None:
        break;
    case ReleaseRefusal::NotListed:
        return QCoreApplication::translate("Boot", "image not released: not listed");
    case ReleaseRefusal::SignatureInvalid:
        return QCoreApplication::translate("Boot", "image not released: release list signature invalid");
    case ReleaseRefusal::ListUnreadable:
        return QCoreApplication::translate("Boot", "image not released: release list unreadable");
    case ReleaseRefusal::KeysMissing:
        return QCoreApplication::translate("Boot", "image not released: release keys missing");
    }
    return QString();
}

ReleaseGateVerdict releaseGateVerdict(const VerifiedReleaseList &list, const QByteArray &picked,
                                      const QByteArray &loaded)
{
    const ReleaseCheck check = checkImage(list, picked);
    if (check.released()) {
        ReleaseGateVerdict released;
        released.releaseLabel = check.entry.label;
        released.releaseListSha256 = check.listSha256;
        return released;
    }
    // a list that fails its check refuses the image loaded before as well
    const bool loadedReleased = !loaded.isEmpty() && checkImage(list, loadedFile(loaded)).released();
    return {releaseRefusalMessage(check.refusal), !loaded.isEmpty() && !loadedReleased};
}

ReleaseGateVerdict checkReleasedImage(const QByteArray &picked, const QByteArray &loaded)
{
    const QString listPath = readConfigString(kKeyReleaseList);
    const QString keysDir = readConfigString(kKeyReleaseKeys);
    if (listPath.isEmpty() && keysDir.isEmpty())
        return {};
    return releaseGateVerdict(verifyReleaseList(listPath, keysDir), picked, loaded);
}
