/*
 * Admits an image file through the release gates into the job that the ports share, and words the
 * refusal when it is turned away. The returned text doubles as the success flag: empty means
 * loaded.
 */
#include "station_image.h"

#include "line/sent_image.h"

QString stationRefusalText(const QString &path, const ImageAdmission &admission)
{
    switch (admission.refusal) {
    case ImageRefusal::None:
        break;
    case ImageRefusal::CannotOpen:
        return QStringLiteral("%1: cannot open the image").arg(path);
    case ImageRefusal::Empty:
        return QStringLiteral("%1: the image is empty").arg(path);
    case ImageRefusal::TooLarge:
        return QStringLiteral("%1: the image is too large").arg(path);
    case ImageRefusal::SizeFieldWrong:
        return QStringLiteral("%1: the image's size field is wrong").arg(path);
    // Of the refusals, this one alone adds the release check's own reason, in brackets after the
    // admission's text.
    case ImageRefusal::NotReleased:
        return QStringLiteral("%1: %2 (%3)").arg(path, admission.text(), admission.release.reason);
    }
    return QString();
}

QString loadStationImage(const QString &path, bool allErase, StationJob &job, const ReleaseGates &gates)
{
    // Cleared before the gates are asked, so a refused load leaves no bytes or release label of an
    // earlier image; the path, erase choice and gates stay set.
    job.image = AttemptImage();
    job.admitted = AdmittedImage();
    job.releaseLabel.clear();
    job.releaseListSha256.clear();
    job.imagePath = path;
    job.allErase = allErase;
    job.gates = gates;
    const ImageAdmission admission = admitImage(path, job.gates);
    if (!admission.admitted())
        return stationRefusalText(path, admission);
    job.admitted = admission.image;
    job.releaseLabel = admission.image.releaseLabel;
    job.releaseListSha256 = admission.image.releaseListSha256;
    job.image = imageToSend(admission.image, allErase);
    return QString();
}
