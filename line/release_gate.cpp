#include "release_gate.h"

#include "files/image_rules.h"
#include "line/image_admission.h"
#include "line/line_settings.h"

namespace {

// the file the loaded image was read from: a load checks that the size field holds the
// file's size, so the fill is what lies past it
QByteArray loadedFile(const QByteArray &loaded)
{
    const std::optional<quint32> size = declaredImageSize(loaded);
    return size ? loaded.left(int(*size)) : loaded;
}

} // namespace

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
    const LineSettings settings = readWindowLineSettings();
    const ReleaseGate gate{settings.releaseList, settings.releaseKeys};
    if (!gate.isOn())
        return {};
    return releaseGateVerdict(verifyReleaseList(gate.list, gate.keys), picked, loaded);
}
