// The library's result codes: what its operation exports return and keep in
// lastResult, 0 for success. Every layer that sets or returns a result names
// it here; the text of each is a row of the result-text table
// (result_texts.cpp), which builds its rows from these names. Plain data, so
// that the command-line program includes it without the library.
#pragma once
#include <cstddef>

namespace kiv {

// X(name, value): every code with a row in the result-text table, in
// ascending order. The gaps (12, 28, 29, 36, 42, 70, 76) are codes the
// library never gives.
#define KIV_RESULT_CODES(X)                      \
    X(kResultOk, 0)                              \
    X(kResultDatabaseError, 1)                   \
    X(kResultCommunicationError, 2)              \
    X(kResultVddOverload, 3)                     \
    X(kResultVppOverload, 4)                     \
    X(kResultHexFileError, 5)                    \
    X(kResultSerializationFileError, 6)          \
    X(kResultVerificationError, 7)               \
    X(kResultNoSpaceSelected, 8)                 \
    X(kResultFileSaveError, 9)                   \
    X(kResultSocketCommunicationError, 10)       \
    X(kResultI2cCommunicationError, 11)          \
    X(kResultKeyGenerationError, 13)             \
    X(kResultConfigurationFileError, 14)         \
    X(kResultInvalidComNumber, 15)               \
    X(kResultComBusy, 16)                        \
    X(kResultInvalidBaudRate, 17)                \
    X(kResultCannotOpenCom, 18)                  \
    X(kResultUserCancel, 19)                     \
    X(kResultOperationInProgress, 20)            \
    X(kResultBlankCheckError, 21)                \
    X(kResultNotAllowedForProgrammer, 22)        \
    X(kResultInvalidFirmware, 23)                \
    X(kResultEepromAddressOutOfRange, 24)        \
    X(kResultDmRangeError, 25)                   \
    X(kResultFirmwareTooOld, 26)                 \
    X(kResultNoSubPcb, 27)                       \
    X(kResultKiv2Required, 30)                   \
    X(kResultDeviceSelectionError, 31)           \
    X(kResultProgrammerMismatch, 32)             \
    X(kResultInvalidEnvironment, 33)             \
    X(kResultPcFirmwareDatabaseMismatch, 34)     \
    X(kResultEnvironmentDatabaseMismatch, 35)    \
    X(kResultEnvironmentChecksumError, 37)       \
    X(kResultStandaloneCannotStart, 38)          \
    X(kResultStandaloneBusy, 39)                 \
    X(kResultEnvironmentFileError, 40)           \
    X(kResultInvalidPmRange, 41)                 \
    X(kResultSecurityCounterIntegrity, 43)       \
    X(kResultSecurityCounterZero, 44)            \
    X(kResultSecurityNoSuchFunction, 45)         \
    X(kResultSecurityPacketError, 46)            \
    X(kResultSecurityEepromError, 47)            \
    X(kResultSecurityAntiScan, 48)               \
    X(kResultSecurityIncorrectId, 49)            \
    X(kResultSecurityIncorrectPassword, 50)      \
    X(kResultSecurityIncorrectBatch, 51)         \
    X(kResultSecurityVersionError, 52)           \
    X(kResultSecurityUnknownError, 53)           \
    X(kResultRowEraseNotSupported, 54)           \
    X(kResultInvalidParameters, 55)              \
    X(kResultNoCalibrationInstruction, 56)       \
    X(kResultSecureEnvironmentPresent, 57)       \
    X(kResultSecureBufferStartAddress, 58)       \
    X(kResultSecureBufferEndAddress, 59)         \
    X(kResultSecureBufferPageStart, 60)          \
    X(kResultSecureBufferPageSize, 61)           \
    X(kResultSecureBufferOddLength, 62)          \
    X(kResultSecureBufferNoEeprom, 63)           \
    X(kResultSecureBufferLastPage, 64)           \
    X(kResultSecureBufferScript1, 65)            \
    X(kResultSecureBufferLengthNotModulo3, 66)   \
    X(kResultSecureMaskEmpty, 67)                \
    X(kResultTestCommandNotSupported, 68)        \
    X(kResultTestCommandNack, 69)                \
    X(kResultPic32Busy, 71)                      \
    X(kResultPic32CodeProtected, 72)             \
    X(kResultPic32ExecutiveNoAnswer, 73)         \
    X(kResultExecutiveVersion, 74)               \
    X(kResultPic32SecurityNotSupported, 75)      \
    X(kResultStandaloneSerializationOn, 77)      \
    X(kResultInvalidDeviceNumber, 78)            \
    X(kResultDeviceIdReadNotSupported, 79)       \
    X(kResultInvalidRowEraseRange, 80)           \
    X(kResultExecutiveEnvironmentMismatch, 81)   \
    X(kResultEnhancedIcspEntry, 82)              \
    X(kResultExecutiveVerifyFailed, 83)          \
    X(kResultNoExecutiveInEnvironment, 84)       \
    X(kResultInvalidCalibrationData, 85)         \
    X(kResultModeConflict, 86)                   \
    X(kResultCalibrationWord1Corrupted, 87)      \
    X(kResultCalibrationWord2Corrupted, 88)      \
    X(kResultEnvironmentNumberOutOfRange, 89)

// Unscoped on purpose: exports return the code as an int, and lastResult
// keeps it as a 16-bit word.
enum ResultCode : int {
#define KIV_RESULT_ENUMERATOR(name, value) name = value,
    KIV_RESULT_CODES(KIV_RESULT_ENUMERATOR)
#undef KIV_RESULT_ENUMERATOR
};

// Every code above, in the same order.
inline constexpr ResultCode kAllResultCodes[] = {
#define KIV_RESULT_LISTED(name, value) name,
    KIV_RESULT_CODES(KIV_RESULT_LISTED)
#undef KIV_RESULT_LISTED
};

}  // namespace kiv
