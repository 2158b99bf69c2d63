/*
 * Answers, through umockdev, the system calls made on the emulated nodes. The tty handler lets
 * ioctls, reads and writes through until a shared flag says the port has gone, then fails them
 * with EIO. The hidraw handler answers the descriptor and identity ioctls itself and gives the
 * data of a write to the endpoint as one output report. A callback that returns TRUE has completed
 * the client's call; FALSE leaves the call to the preload.
 */
#include "ioctl_handlers.h"

#include "hidraw_endpoint.h"
#include "usb_tree.h"

// GLib names struct members `signals`, which Qt defines as a keyword
#pragma push_macro("signals")
#undef signals
#include <umockdev.h>
#pragma pop_macro("signals")

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <linux/hidraw.h>
#include <linux/input.h>

namespace emu {

namespace {

using GoneFlag = std::shared_ptr<std::atomic<bool>>;

// When this returns true the call has already been completed, so the caller must return TRUE
// without completing it again.
bool failIfGone(UMockdevIoctlClient *client, gpointer userData)
{
    if (!static_cast<GoneFlag *>(userData)->get()->load())
        return false;
    umockdev_ioctl_client_complete(client, -1, EIO);
    return true;
}

gboolean passIoctlThrough(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer userData)
{
    if (failIfGone(client, userData))
        return TRUE;
    int errorNumber = 0;
    GError *error = nullptr;
    const int result = umockdev_ioctl_client_execute(client, &errorNumber, &error);
    // An error here means the request could not be carried out in the client at all, so there is
    // no errno to pass on. An ioctl that ran and failed has a negative result and its own
    // errorNumber instead.
    if (error) {
        g_error_free(error);
        umockdev_ioctl_client_complete(client, -1, EIO);
        return TRUE;
    }
    umockdev_ioctl_client_complete(client, result, result < 0 ? errorNumber : 0);
    return TRUE;
}

// the memory the ioctl argument points at, `size` bytes of it; null when it cannot be read
UMockdevIoctlData *argumentMemory(UMockdevIoctlClient *client, gsize size)
{
    GError *error = nullptr;
    UMockdevIoctlData *data = umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0, size, &error);
    if (error)
        g_error_free(error);
    return data;
}

gboolean answerHidrawIoctl(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer userData)
{
    // A copy of the shared pointer, which keeps the endpoint alive for this call even if the
    // closure's own one is released.
    auto endpoint = *static_cast<std::shared_ptr<HidrawEndpoint> *>(userData);
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    const QByteArray descriptor = hidReportDescriptor();

    // The size also tells whether the request is known: it stays 0 for the others, which get
    // ENOTTY, the usual errno for an ioctl a device does not have.
    gsize size = 0;
    if (request == HIDIOCGRDESCSIZE)
        size = sizeof(int);
    else if (request == HIDIOCGRDESC)
        size = sizeof(hidraw_report_descriptor);
    else if (request == HIDIOCGRAWINFO)
        size = sizeof(hidraw_devinfo);
    if (size == 0) {
        umockdev_ioctl_client_complete(client, -1, ENOTTY);
        return TRUE;
    }
    UMockdevIoctlData *data = argumentMemory(client, size);
    if (!data) {
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return TRUE;
    }
    if (request == HIDIOCGRDESCSIZE) {
        const int length = descriptor.size();
        std::memcpy(data->data, &length, sizeof length);
    } else if (request == HIDIOCGRDESC) {
        auto *answer = reinterpret_cast<hidraw_report_descriptor *>(data->data);
        // The caller states its room in size and gets back the number of bytes copied. Asking for
        // 16 bytes of a longer descriptor copies 16; asking for more than there is lowers size to
        // the descriptor's length.
        const auto length = std::min<quint32>(answer->size, quint32(descriptor.size()));
        std::memcpy(answer->value, descriptor.constData(), length);
        answer->size = length;
    } else {
        const HidIdentity identity = endpoint->identity();
        hidraw_devinfo info{};
        info.bustype = BUS_USB;
        // The kernel struct has signed ids, so the cast keeps the 16 bits but not the number:
        // 0x8888 reads as -30584.
        info.vendor = static_cast<__s16>(identity.vendorId);
        info.product = static_cast<__s16>(identity.productId);
        std::memcpy(data->data, &info, sizeof info);
    }
    // argumentMemory leaves its reference to the caller, so it is dropped here, once the answer
    // has been filled in.
    g_object_unref(data);
    umockdev_ioctl_client_complete(client, 0, 0);
    return TRUE;
}

gboolean takeOutputReport(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer userData)
{
    auto endpoint = *static_cast<std::shared_ptr<HidrawEndpoint> *>(userData);
    UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
    const QByteArray report(reinterpret_cast<const char *>(arg->data), arg->data_len);
    // As with write(), success reports the number of bytes taken. A false result means the
    // endpoint was disconnected.
    if (endpoint->outputReport(report))
        umockdev_ioctl_client_complete(client, report.size(), 0);
    else
        umockdev_ioctl_client_complete(client, -1, ENODEV);
    return TRUE;
}

// not handled (FALSE): the preload reads or writes the pty itself
gboolean passReadWriteThrough(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer userData)
{
    return failIfGone(client, userData) ? TRUE : FALSE;
}

void releaseGoneFlag(gpointer userData, GClosure *)
{
    // Deletes just the heap-allocated shared pointer made for this one connection; the flag itself
    // lives on while others hold it.
    delete static_cast<GoneFlag *>(userData);
}

void releaseEndpoint(gpointer userData, GClosure *)
{
    delete static_cast<std::shared_ptr<HidrawEndpoint> *>(userData);
}

} // namespace

// The caller keeps its own pointer to the flag and sets it to make later calls fail. Each
// connection gets a separate GoneFlag, because GLib runs releaseGoneFlag once per closure and a
// shared one would be deleted three times.
UMockdevIoctlBase *newTtyPassThrough(std::shared_ptr<std::atomic<bool>> gone)
{
    UMockdevIoctlBase *handler = umockdev_ioctl_base_new();
    g_signal_connect_data(handler, "handle-ioctl", G_CALLBACK(passIoctlThrough), new GoneFlag(gone),
                          releaseGoneFlag, GConnectFlags(0));
    g_signal_connect_data(handler, "handle-read", G_CALLBACK(passReadWriteThrough), new GoneFlag(gone),
                          releaseGoneFlag, GConnectFlags(0));
    g_signal_connect_data(handler, "handle-write", G_CALLBACK(passReadWriteThrough), new GoneFlag(gone),
                          releaseGoneFlag, GConnectFlags(0));
    return handler;
}

// No handle-read callback is connected, since the input reports reach the client through the pty
// that HidReplyWriter writes to.
UMockdevIoctlBase *newHidrawHandler(std::shared_ptr<HidrawEndpoint> endpoint)
{
    UMockdevIoctlBase *handler = umockdev_ioctl_base_new();
    g_signal_connect_data(handler, "handle-ioctl", G_CALLBACK(answerHidrawIoctl),
                          new std::shared_ptr<HidrawEndpoint>(endpoint), releaseEndpoint, GConnectFlags(0));
    g_signal_connect_data(handler, "handle-write", G_CALLBACK(takeOutputReport),
                          new std::shared_ptr<HidrawEndpoint>(endpoint), releaseEndpoint, GConnectFlags(0));
    return handler;
}

} // namespace emu
