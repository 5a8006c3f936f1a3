/*
 * Gives the text name of a value of the SMTP client's enumerations, spelled exactly as the
 * enumerator is. The overloads share no state and differ only in the enumeration they take, so the
 * static type of the argument picks the table: smtpConnected is a state, smtpConnect a request.
 * The results are string literals, which last as long as the program and must not be freed. No
 * switch has a default, which lets a compiler that checks switches over enumerations point out an
 * enumerator added to the header without a case here.
 */
#include "smtp/smtp_types.h"

namespace smtp {

const char* toString(TSmtpState v) {
    switch (v) {
        case smtpReady:
            return "smtpReady";
        case smtpDnsLookup:
            return "smtpDnsLookup";
        case smtpConnecting:
            return "smtpConnecting";
        case smtpConnected:
            return "smtpConnected";
        case smtpInternalReady:
            return "smtpInternalReady";
        case smtpWaitingBanner:
            return "smtpWaitingBanner";
        case smtpWaitingResponse:
            return "smtpWaitingResponse";
        case smtpAbort:
            return "smtpAbort";
    }
    // Reached by a value that is no enumerator, such as a number cast to the type; the caller
    // still gets printable text, not a null pointer.
    return "?";
}

// The name, not the ordinal: smtpEhlo gives "smtpEhlo" here, while a log line that prints ordinals
// shows 10, its place in the header counted from 0.
const char* toString(TSmtpRequest v) {
    switch (v) {
        case smtpConnect:
            return "smtpConnect";
        case smtpHelo:
            return "smtpHelo";
        case smtpMailFrom:
            return "smtpMailFrom";
        case smtpVrfy:
            return "smtpVrfy";
        case smtpRcptTo:
            return "smtpRcptTo";
        case smtpData:
            return "smtpData";
        case smtpQuit:
            return "smtpQuit";
        case smtpRset:
            return "smtpRset";
        case smtpOpen:
            return "smtpOpen";
        case smtpMail:
            return "smtpMail";
        case smtpEhlo:
            return "smtpEhlo";
        case smtpAuth:
            return "smtpAuth";
        case smtpCustom:
            return "smtpCustom";
    }
    // The 13 enumerators end at ordinal 12, so a request of 13 would come out as "?".
    return "?";
}

const char* toString(TSmtpAuthType v) {
    switch (v) {
        case smtpAuthNone:
            return "smtpAuthNone";
        case smtpAuthPlain:
            return "smtpAuthPlain";
        case smtpAuthLogin:
            return "smtpAuthLogin";
        case smtpAuthCramMD5:
            return "smtpAuthCramMD5";
        case smtpAuthCramSha1:
            return "smtpAuthCramSha1";
        case smtpAuthAutoSelect:
            return "smtpAuthAutoSelect";
    }
    return "?";
}

const char* toString(TSmtpContentType v) {
    switch (v) {
        case smtpHtml:
            return "smtpHtml";
        case smtpPlainText:
            return "smtpPlainText";
    }
    return "?";
}

const char* toString(TSmtpShareMode v) {
    switch (v) {
        case smtpShareCompat:
            return "smtpShareCompat";
        case smtpShareExclusive:
            return "smtpShareExclusive";
        case smtpShareDenyWrite:
            return "smtpShareDenyWrite";
        case smtpShareDenyRead:
            return "smtpShareDenyRead";
        case smtpShareDenyNone:
            return "smtpShareDenyNone";
    }
    return "?";
}

// The ordinals run from 0 for smtpPriorityNone to 5 for smtpPriorityLowest, so among the real
// priorities a higher number is a lower priority; the name spares a reader that inversion.
const char* toString(TSmtpPriority v) {
    switch (v) {
        case smtpPriorityNone:
            return "smtpPriorityNone";
        case smtpPriorityHighest:
            return "smtpPriorityHighest";
        case smtpPriorityHigh:
            return "smtpPriorityHigh";
        case smtpPriorityNormal:
            return "smtpPriorityNormal";
        case smtpPriorityLow:
            return "smtpPriorityLow";
        case smtpPriorityLowest:
            return "smtpPriorityLowest";
    }
    return "?";
}

const char* toString(TSmtpDefaultEncoding v) {
    switch (v) {
        case smtpEnc7bit:
            return "smtpEnc7bit";
        case smtpEnc8bit:
            return "smtpEnc8bit";
        case smtpEncQuotedPrintable:
            return "smtpEncQuotedPrintable";
        case smtpEncBase64:
            return "smtpEncBase64";
    }
    return "?";
}

// Tells the mode that was set, not how the data travels: the stream modes keep their own names
// here though they send as smtpToSocket does.
const char* toString(TSmtpSendMode v) {
    switch (v) {
        case smtpToSocket:
            return "smtpToSocket";
        case smtpToStream:
            return "smtpToStream";
        case smtpCopyToStream:
            return "smtpCopyToStream";
    }
    return "?";
}

const char* toString(TSmtpRcptToErrorAction v) {
    switch (v) {
        case srteAbort:
            return "srteAbort";
        case srteRetry:
            return "srteRetry";
        case srteIgnore:
            return "srteIgnore";
    }
    return "?";
}

const char* toString(TSmtpBeforeOpenFileAction v) {
    switch (v) {
        case smtpBeforeOpenFileNone:
            return "smtpBeforeOpenFileNone";
        case smtpBeforeOpenFileNext:
            return "smtpBeforeOpenFileNext";
        case smtpBeforeOpenFileAbort:
            return "smtpBeforeOpenFileAbort";
    }
    return "?";
}

const char* toString(TSmtpAfterOpenFileAction v) {
    switch (v) {
        case smtpAfterOpenFileNone:
            return "smtpAfterOpenFileNone";
        case smtpAfterOpenFileNext:
            return "smtpAfterOpenFileNext";
        case smtpAfterOpenFileRetry:
            return "smtpAfterOpenFileRetry";
        case smtpAfterOpenFileAbort:
            return "smtpAfterOpenFileAbort";
    }
    return "?";
}

// Covers the 11 values that kSmtpStepCount states; a new step needs a case here and a higher count
// there. The order is not that of TSmtpRequest: smtpStepConnect is 2 while smtpConnect is 0, so
// casting one type to the other gives a wrong name.
const char* toString(TSmtpStep v) {
    switch (v) {
        case smtpStepNone:
            return "smtpStepNone";
        case smtpStepHelo:
            return "smtpStepHelo";
        case smtpStepConnect:
            return "smtpStepConnect";
        case smtpStepMailFrom:
            return "smtpStepMailFrom";
        case smtpStepRcptTo:
            return "smtpStepRcptTo";
        case smtpStepData:
            return "smtpStepData";
        case smtpStepVrfy:
            return "smtpStepVrfy";
        case smtpStepQuit:
            return "smtpStepQuit";
        case smtpStepRset:
            return "smtpStepRset";
        case smtpStepEhlo:
            return "smtpStepEhlo";
        case smtpStepAuth:
            return "smtpStepAuth";
    }
    return "?";
}

}  // namespace smtp
