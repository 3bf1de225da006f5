/*
 * Translates POSIX errno values into Windows Sockets error numbers, and any such number into a
 * short English text. Both lookups are linear scans over constant tables, and the two functions
 * are independent of each other. A value missing from a table falls back: FromErrno returns
 * kSystemCallFailure, and Describe formats the number. Several errno values share one code, so
 * kTexts holds a single text per code. It also covers codes no errno produces, such as the
 * host-lookup and TLS codes set elsewhere.
 */
#include "platform/WinsockErrors.h"

#include <cerrno>

namespace platform::wsa {

namespace {

// One errno value and the Windows Sockets number it reports as.
struct Entry {
    int err;
    int code;
};

// EAGAIN and EWOULDBLOCK are one value on Linux; EPIPE means the peer has
// gone, which Windows Sockets reports as a reset.
constexpr Entry kTable[] = {
    {EINTR, kInterrupted},
    {EBADF, kBadHandle},
    {EACCES, kAccessDenied},
    {EPERM, kAccessDenied},
    {EFAULT, kBadAddress},
    {EINVAL, kInvalidArgument},
    {EMFILE, kTooManySockets},
    {ENFILE, kTooManySockets},
    {EAGAIN, kWouldBlock},
    {EINPROGRESS, kInProgress},
    {EALREADY, kAlready},
    {ENOTSOCK, kNotSocket},
    {EDESTADDRREQ, kDestinationRequired},
    {EMSGSIZE, kMessageSize},
    {EPROTOTYPE, kWrongProtocol},
    {ENOPROTOOPT, kBadOption},
    {EPROTONOSUPPORT, kProtocolUnsupported},
    {ESOCKTNOSUPPORT, kSocketTypeUnsupported},
    {EOPNOTSUPP, kNotSupported},
    {EPFNOSUPPORT, kFamilyUnsupported},
    {EAFNOSUPPORT, kAddressFamilyUnsupported},
    {EADDRINUSE, kAddressInUse},
    {EADDRNOTAVAIL, kAddressNotAvailable},
    {ENETDOWN, kNetworkDown},
    {ENETUNREACH, kNetworkUnreachable},
    {ENETRESET, kNetworkReset},
    {ECONNABORTED, kConnectionAborted},
    {ECONNRESET, kConnectionReset},
    {EPIPE, kConnectionReset},
    {ENOBUFS, kNoBuffers},
    {ENOMEM, kNoBuffers},
    {EISCONN, kAlreadyConnected},
    {ENOTCONN, kNotConnected},
    {ESHUTDOWN, kShutDown},
    {ETOOMANYREFS, kTooManyReferences},
    {ETIMEDOUT, kTimedOut},
    {ECONNREFUSED, kConnectionRefused},
    {ELOOP, kLoop},
    {ENAMETOOLONG, kNameTooLong},
    {EHOSTDOWN, kHostDown},
    {EHOSTUNREACH, kHostUnreachable},
    {ENOTEMPTY, kNotEmpty},
    {EUSERS, kTooManyUsers},
    {EDQUOT, kQuota},
    {ESTALE, kStale},
    {EREMOTE, kRemote},
};

// One code and its log text.
struct Text {
    int code;
    const char* text;
};

// Contains every code declared in the header, including those that only other layers produce, so
// Describe never needs its fallback for a known code.
constexpr Text kTexts[] = {
    {kInterrupted, "Interrupted function call"},
    {kBadHandle, "Bad file handle"},
    {kAccessDenied, "Permission denied"},
    {kBadAddress, "Bad address"},
    {kInvalidArgument, "Invalid argument"},
    {kTooManySockets, "Too many open sockets"},
    {kWouldBlock, "Resource temporarily unavailable"},
    {kInProgress, "Operation now in progress"},
    {kAlready, "Operation already in progress"},
    {kNotSocket, "Socket operation on non-socket"},
    {kDestinationRequired, "Destination address required"},
    {kMessageSize, "Message too long"},
    {kWrongProtocol, "Protocol wrong type for socket"},
    {kBadOption, "Bad protocol option"},
    {kProtocolUnsupported, "Protocol not supported"},
    {kSocketTypeUnsupported, "Socket type not supported"},
    {kNotSupported, "Operation not supported"},
    {kFamilyUnsupported, "Protocol family not supported"},
    {kAddressFamilyUnsupported, "Address family not supported by protocol family"},
    {kAddressInUse, "Address already in use"},
    {kAddressNotAvailable, "Cannot assign requested address"},
    {kNetworkDown, "Network is down"},
    {kNetworkUnreachable, "Network is unreachable"},
    {kNetworkReset, "Network dropped connection on reset"},
    {kConnectionAborted, "Software caused connection abort"},
    {kConnectionReset, "Connection reset by peer"},
    {kNoBuffers, "No buffer space available"},
    {kAlreadyConnected, "Socket is already connected"},
    {kNotConnected, "Socket is not connected"},
    {kShutDown, "Cannot send after socket shutdown"},
    {kTooManyReferences, "Too many references"},
    {kTimedOut, "Connection timed out"},
    {kConnectionRefused, "Connection refused"},
    {kLoop, "Cannot translate name"},
    {kNameTooLong, "Name too long"},
    {kHostDown, "Host is down"},
    {kHostUnreachable, "No route to host"},
    {kNotEmpty, "Directory not empty"},
    {kTooManyProcesses, "Too many processes"},
    {kTooManyUsers, "User quota exceeded"},
    {kQuota, "Disk quota exceeded"},
    {kStale, "Stale file handle reference"},
    {kRemote, "Item is remote"},
    {kGracefulDisconnect, "Graceful shutdown in progress"},
    {kSystemCallFailure, "System call failure"},
    {kHostNotFound, "Host not found"},
    {kTryAgain, "Nonauthoritative host not found"},
    {kNoRecovery, "This is a nonrecoverable error"},
    {kNoData, "Valid name, no data record of requested type"},
    {kTlsCertificateDate, "The server's certificate has expired or is not yet valid"},
    {kTlsCertificateHost, "The server's certificate is for another host"},
    {kTlsUnknownIssuer, "The server's certificate is not issued by a trusted authority"},
    {kTlsFailed, "The secure connection failed"},
    {kTlsCertificate, "The server's certificate is not valid"},
};

} // namespace

// Returns the first match in kTable. Example: EPIPE gives kConnectionReset. Zero and any unlisted
// value give kSystemCallFailure.
int FromErrno(int err) {
    for (const auto& e : kTable)
        if (e.err == err) return e.code;
    return kSystemCallFailure;
}

// Example: kTlsFailed gives "The secure connection failed", while 42 gives "Socket error 42". The
// text is copied into the returned string.
std::string Describe(int code) {
    for (const auto& t : kTexts)
        if (t.code == code) return t.text;
    return "Socket error " + std::to_string(code);
}

} // namespace platform::wsa
