// The scripts as constant data. Each list is a run of step codes, skips,
// jumps (1000..1599, to the label 1000 higher), labels (2000..2599) and ends,
// closed by the end mark 10001.
#include "engine/scripts.h"

#include <algorithm>
#include <iterator>

#include "engine/run_context.h"

namespace kiv {
namespace {

// default (op 4 and above 32)
constexpr uint16_t kScriptDefault[] = {
    96, 82, 85, 31, 51, 62, 63, 1, 10000, 10001,
};

// 0 32-bit. The compare mode is set to verify (7) first, as for the other
// wide families: nothing else in the script sets it, and the configuration
// verify after programming would compare with the blank value a blank check
// run before left.
constexpr uint16_t kScriptProgramPic32[] = {
    82, 84, 31, 22, 235, 1009, 56, 57, 32, 7, 104, 235, 1009, 35, 50, 100, 236, 1009, 18, 236, 47, 31,
    38, 31, 50, 31, 101, 236, 1009, 102, 103, 236, 1009, 35, 180, 2121, 170, 181, 182, 1121, 175,
    33, 229, 32, 29, 36, 1123, 1012, 2123, 180, 2124, 173, 183, 1009, 184, 183, 1112, 181, 182,
    1124, 1117, 2112, 174, 1001, 2117, 178, 183, 1009, 184, 182, 1012, 179, 1001, 2012, 33, 230, 32,
    30, 236, 1005, 20, 236, 1005, 37, 1125, 1014, 2125, 180, 2126, 173, 183, 1009, 184, 183, 1114,
    181, 182, 1126, 1118, 2114, 174, 1001, 2118, 178, 183, 1009, 184, 182, 1014, 179, 1001, 2014,
    33, 230, 32, 2005, 142, 35, 170, 171, 175, 176, 143, 2001, 28, 2009, 10001,
};

// 0 24-bit. The compare mode is set to verify (7) first, as for PIC18:
// without the blank check before programming the verify after programming
// would compare with the blank value a blank check run before left.
constexpr uint16_t kScriptProgramPic24[] = {
    82, 84, 31, 22, 235, 1009, 56, 57, 32, 7, 108, 235, 1013, 33, 35, 109, 235, 1009, 107, 236, 1009,
    2013, 32, 35, 18, 236, 45, 21, 236, 46, 19, 236, 1001, 35, 42, 13, 235, 1001, 38, 14, 235, 1002,
    38, 15, 236, 45, 2001, 108, 235, 1012, 33, 35, 38, 110, 111, 112, 236, 1009, 2012, 32, 19, 236,
    1010, 17, 235, 1007, 6, 38, 36, 29, 155, 161, 194, 207, 227, 7, 30, 235, 1004, 38, 16, 235,
    1003, 2007, 2004, 2010, 38, 35, 180, 2121, 154, 181, 182, 1121, 160, 193, 209, 2322, 206, 210,
    211, 1322, 38, 36, 29, 157, 183, 1116, 180, 2123, 155, 181, 182, 1123, 161, 1016, 2116, 180,
    2124, 158, 184, 183, 1112, 181, 182, 1124, 163, 184, 183, 1115, 1016, 2112, 159, 227, 1006,
    2115, 164, 227, 1006, 2016, 194, 209, 2325, 207, 210, 211, 1325, 30, 236, 1005, 20, 236, 1005,
    38, 37, 180, 2126, 155, 181, 182, 1126, 161, 194, 209, 2327, 207, 210, 211, 1327, 2005, 142, 35,
    154, 155, 160, 161, 206, 207, 143, 38, 33, 35, 226, 36, 227, 236, 1006, 20, 236, 1006, 37, 227,
    2006, 13, 28, 1009, 2002, 2003, 5, 2009, 10001,
};

// 0 PIC18. The compare mode is set to verify (7) before anything reads:
// without the blank check before programming nothing else would set it,
// and the verify after programming would compare with what the run before
// left (after a blank check: the blank value).
constexpr uint16_t kScriptProgramPic18[] = {
    82, 84, 31, 22, 235, 1009, 56, 57, 32, 7, 35, 18, 236, 44, 21, 236, 49, 236, 1009, 19, 236, 1010,
    35, 40, 11, 235, 1001, 38, 14, 235, 1002, 38, 15, 236, 44, 2001, 17, 235, 1007, 6, 38, 36, 29,
    152, 191, 204, 222, 7, 30, 235, 1004, 38, 16, 235, 1003, 2007, 2004, 2010, 38, 35, 180, 2113,
    151, 181, 182, 1113, 190, 209, 2314, 203, 210, 211, 1314, 29, 38, 36, 29, 180, 2115, 152, 181,
    182, 1115, 191, 209, 2316, 204, 210, 211, 1316, 30, 236, 1005, 20, 236, 1005, 38, 37, 180, 2117,
    152, 181, 182, 1117, 191, 209, 2318, 204, 210, 211, 1318, 2005, 142, 35, 151, 152, 203, 204,
    143, 38, 35, 221, 38, 36, 222, 236, 1006, 20, 236, 1006, 38, 37, 222, 2006, 11, 28, 1009, 2002,
    2003, 5, 2009, 10001,
};

// 0 PIC18 flash-configuration variant
constexpr uint16_t kScriptProgramPic18FlashConfig[] = {
    82, 84, 31, 22, 235, 1009, 56, 57, 32, 7, 35, 18, 236, 44, 19, 236, 1010, 35, 41, 12, 235, 1001,
    38, 14, 235, 1002, 38, 15, 236, 44, 2001, 17, 235, 1007, 6, 38, 36, 29, 152, 225, 7, 30, 235,
    1004, 38, 16, 235, 1003, 2007, 2004, 2010, 38, 35, 180, 2113, 151, 181, 182, 1113, 224, 29, 36,
    29, 180, 2115, 152, 181, 182, 1115, 225, 30, 236, 1005, 20, 236, 1005, 37, 180, 2117, 152, 181,
    182, 1117, 225, 30, 2005, 142, 35, 151, 152, 143, 30, 12, 28, 1009, 2002, 2003, 5, 2009, 10001,
};

// 0 encoder devices
constexpr uint16_t kScriptProgramEncoder[] = {
    82, 84, 31, 22, 235, 1009, 56, 57, 69, 236, 1009, 33, 37, 145, 29, 146, 28, 2009, 10001,
};

// 0 I2C EEPROM (verify mode set first, as for the PIC18)
constexpr uint16_t kScriptProgramI2cEeprom[] = {
    82, 84, 31, 22, 235, 1009, 56, 57, 32, 7, 37, 17, 235, 1007, 6, 33, 29, 149, 7, 30, 235, 1004, 16,
    235, 1003, 2007, 2004, 32, 148, 33, 29, 106, 235, 1009, 149, 28, 1009, 2003, 5, 2009, 10001,
};

// 0 baseline/midrange
constexpr uint16_t kScriptProgramWordAddressed[] = {
    82, 84, 31, 22, 235, 1009, 56, 57, 32, 7, 35, 113, 52, 236, 1009, 53, 18, 235, 1011, 43, 54,
    236, 1009, 55, 2011, 21, 236, 48, 236, 1009, 19, 236, 1010, 35, 39, 10, 235, 1001, 14, 235,
    1002, 15, 235, 1001, 43, 54, 55, 2001, 17, 235, 1007, 6, 36, 29, 146, 188, 201, 219, 7, 30, 235,
    1004, 16, 235, 1003, 2007, 2004, 2010, 35, 180, 2113, 145, 181, 182, 1113, 187, 209, 2314, 200,
    210, 211, 1314, 36, 29, 180, 2115, 146, 181, 182, 1115, 188, 209, 2316, 201, 210, 211, 1316, 30,
    236, 1005, 20, 236, 1005, 37, 180, 2117, 146, 181, 182, 1117, 188, 209, 2318, 201, 210, 211,
    1318, 2005, 142, 35, 145, 146, 200, 201, 143, 35, 218, 36, 219, 10, 30, 236, 1006, 20, 236,
    1006, 37, 219, 10, 2006, 114, 115, 236, 1009, 10, 28, 1009, 2002, 2003, 5, 2009, 10001,
};

// 0 bIntAt45
constexpr uint16_t kScriptProgramIntAt45[] = {
    82, 85, 31, 22, 235, 1009, 32, 165, 29, 166, 169, 28, 2009, 10001,
};

// 1 32-bit
constexpr uint16_t kScriptReadPic32[] = {
    82, 85, 31, 22, 235, 1009, 56, 57, 32, 104, 235, 1009, 35, 50, 100, 236, 1009, 101, 236, 1009,
    102, 103, 236, 1009, 7, 35, 171, 176, 33, 230, 32, 172, 177, 231, 2009, 10001,
};

// 1 24-bit
constexpr uint16_t kScriptReadPic24[] = {
    82, 85, 31, 22, 235, 1009, 56, 57, 32, 108, 235, 1012, 33, 35, 109, 235, 1009, 107, 236, 1009,
    110, 111, 112, 236, 1009, 2012, 32, 7, 35, 155, 161, 194, 207, 227, 156, 162, 195, 208, 228,
    2009, 10001,
};

// 1 PIC18
constexpr uint16_t kScriptReadPic18[] = {
    82, 85, 31, 22, 235, 1009, 56, 57, 32, 7, 35, 152, 191, 204, 222, 153, 192, 205, 223, 2009,
    10001,
};

// 1 PIC18 flash-configuration variant
constexpr uint16_t kScriptReadPic18FlashConfig[] = {
    82, 85, 31, 22, 235, 1009, 56, 57, 32, 7, 35, 152, 225, 153, 223, 2009, 10001,
};

// 1 I2C EEPROM
constexpr uint16_t kScriptReadI2cEeprom[] = {
    82, 85, 31, 22, 235, 1009, 56, 57, 33, 7, 37, 149, 150, 2009, 10001,
};

// 1 baseline/midrange
constexpr uint16_t kScriptReadWordAddressed[] = {
    82, 85, 31, 22, 235, 1009, 56, 57, 32, 7, 35, 146, 188, 201, 219, 147, 189, 202, 220, 2009,
    10001,
};

// 1 bIntAt45: the device is read back and the read-back becomes the image,
// as every other family's read does (a read that read nothing would save the
// unchanged image as if it came from the device).
constexpr uint16_t kScriptReadIntAt45[] = {
    82, 85, 31, 22, 235, 1009, 32, 166, 167, 2009, 10001,
};

// 2 32-bit
constexpr uint16_t kScriptVerifyPic32[] = {
    82, 84, 31, 22, 235, 1009, 56, 57, 32, 104, 235, 1009, 35, 50, 100, 236, 1009, 101, 236, 1009,
    102, 103, 236, 1009, 7, 36, 29, 1123, 1012, 2123, 180, 2124, 173, 183, 1009, 184, 183, 1112,
    181, 182, 1124, 1117, 2112, 174, 1001, 2117, 178, 183, 1009, 184, 182, 1012, 179, 1001, 2012,
    33, 230, 32, 30, 236, 1001, 20, 236, 1001, 37, 1125, 1014, 2125, 180, 2126, 173, 183, 1009, 184,
    183, 1114, 181, 182, 1126, 1118, 2114, 174, 1001, 2118, 178, 183, 1009, 184, 182, 1014, 179,
    1001, 2014, 33, 230, 32, 2001, 28, 2009, 10001,
};

// 2 24-bit
constexpr uint16_t kScriptVerifyPic24[] = {
    82, 84, 31, 22, 235, 1009, 56, 57, 32, 108, 235, 1012, 33, 35, 109, 235, 1009, 107, 236, 1009,
    110, 111, 112, 236, 1009, 2012, 32, 7, 36, 29, 157, 183, 1116, 180, 2123, 155, 181, 182, 1123,
    161, 1016, 2116, 180, 2124, 158, 184, 183, 1112, 181, 182, 1124, 163, 184, 183, 1115, 1016,
    2112, 159, 227, 1001, 2115, 164, 227, 1001, 2016, 194, 209, 2325, 207, 210, 211, 1325, 227, 30,
    236, 1001, 20, 236, 1001, 38, 37, 180, 2126, 155, 181, 182, 1126, 161, 194, 209, 2327, 207, 210,
    211, 1327, 227, 2001, 13, 28, 2009, 10001,
};

// 2 PIC18
constexpr uint16_t kScriptVerifyPic18[] = {
    82, 84, 31, 22, 235, 1009, 56, 57, 32, 7, 36, 29, 180, 2115, 152, 181, 182, 1115, 191, 209,
    2316, 204, 210, 211, 1316, 222, 30, 236, 1001, 20, 236, 1001, 38, 37, 180, 2117, 152, 181, 182,
    1117, 191, 209, 2318, 204, 210, 211, 1318, 222, 2001, 11, 28, 2009, 10001,
};

// 2 PIC18 flash-configuration variant
constexpr uint16_t kScriptVerifyPic18FlashConfig[] = {
    82, 84, 31, 22, 235, 1009, 56, 57, 32, 7, 36, 29, 180, 2115, 152, 181, 182, 1115, 225, 30, 236,
    1001, 20, 236, 1001, 38, 37, 180, 2117, 152, 181, 182, 1117, 225, 2001, 12, 28, 2009, 10001,
};

// 2 I2C EEPROM
constexpr uint16_t kScriptVerifyI2cEeprom[] = {
    82, 84, 31, 22, 235, 1009, 56, 57, 33, 7, 37, 29, 149, 28, 2009, 10001,
};

// 2 baseline/midrange
constexpr uint16_t kScriptVerifyWordAddressed[] = {
    82, 84, 31, 22, 235, 1009, 56, 57, 32, 7, 35, 39, 10, 36, 29, 180, 2115, 146, 181, 182, 1115,
    188, 209, 2316, 201, 210, 211, 1316, 219, 10, 30, 236, 1001, 20, 236, 1001, 37, 180, 2117, 146,
    181, 182, 1117, 188, 209, 2318, 201, 210, 211, 1318, 219, 10, 2001, 28, 2009, 10001,
};

// 2 bIntAt45
constexpr uint16_t kScriptVerifyIntAt45[] = {
    82, 85, 31, 22, 235, 1009, 32, 7, 29, 166, 169, 28, 2009, 10001,
};

// 3 32-bit
constexpr uint16_t kScriptBlankCheckPic32[] = {
    82, 84, 31, 22, 235, 1009, 56, 57, 32, 104, 235, 1009, 35, 50, 100, 236, 1009, 101, 236, 1009,
    102, 103, 236, 1009, 6, 29, 35, 171, 176, 33, 230, 32, 27, 2009, 10001,
};

// 3 24-bit
constexpr uint16_t kScriptBlankCheckPic24[] = {
    82, 84, 31, 22, 235, 1009, 56, 57, 32, 108, 235, 1012, 33, 35, 109, 235, 1009, 107, 236, 1009,
    110, 111, 112, 236, 1009, 2012, 32, 6, 36, 29, 155, 161, 194, 207, 227, 27, 2009, 10001,
};

// 3 PIC18
constexpr uint16_t kScriptBlankCheckPic18[] = {
    82, 84, 31, 22, 235, 1009, 56, 57, 32, 6, 36, 29, 152, 191, 204, 222, 27, 2009, 10001,
};

// 3 PIC18 flash-configuration variant
constexpr uint16_t kScriptBlankCheckPic18FlashConfig[] = {
    82, 84, 31, 22, 235, 1009, 56, 57, 32, 6, 36, 29, 152, 225, 27, 2009, 10001,
};

// 3 I2C EEPROM
constexpr uint16_t kScriptBlankCheckI2cEeprom[] = {
    82, 84, 31, 22, 235, 1009, 56, 57, 33, 6, 37, 29, 149, 27, 2009, 10001,
};

// 3 baseline/midrange
constexpr uint16_t kScriptBlankCheckWordAddressed[] = {
    82, 84, 31, 22, 235, 1009, 56, 57, 32, 6, 36, 29, 146, 188, 201, 219, 27, 2009, 10001,
};

// 3 bIntAt45
constexpr uint16_t kScriptBlankCheckIntAt45[] = {
    82, 85, 31, 22, 235, 1009, 32, 6, 29, 166, 168, 27, 2009, 10001,
};

// 5
constexpr uint16_t kScriptOp5[] = {
    96, 83, 85, 31, 51, 62, 63, 10000, 10001,
};

// 6
constexpr uint16_t kScriptOp6[] = {
    96, 83, 85, 31, 23, 235, 1009, 94, 2001, 83, 85, 31, 23, 235, 1009, 10002, 10002, 95, 235, 1001,
    2009, 10000, 10001,
};

// 7
constexpr uint16_t kScriptOp7[] = {
    82, 85, 31, 35, 34, 50, 10000, 10001,
};

// 8
constexpr uint16_t kScriptOp8[] = {
    83, 85, 31, 56, 57, 33, 10001,
};

// 9
constexpr uint16_t kScriptOp9[] = {
    58, 59, 2, 10001,
};

// 10
constexpr uint16_t kScriptOp10[] = {
    60, 61, 2, 10001,
};

// 11
constexpr uint16_t kScriptOp11[] = {
    94, 2001, 83, 85, 31, 22, 235, 1009, 10002, 95, 235, 1001, 94, 2002, 82, 85, 31, 66, 10002, 95,
    235, 1002, 2009, 10000, 10001,
};

// 12
constexpr uint16_t kScriptOp12[] = {
    83, 85, 31, 70, 235, 1001, 23, 235, 1001, 71, 74, 73, 75, 76, 29, 77, 78, 28, 236, 1001, 72,
    2001, 10000, 10001,
};

// 13
constexpr uint16_t kScriptOp13[] = {
    83, 85, 31, 64, 10000, 10001,
};

// 14
constexpr uint16_t kScriptOp14[] = {
    83, 85, 31, 65, 10000, 10001,
};

// 15
constexpr uint16_t kScriptOp15[] = {
    96, 83, 85, 31, 23, 235, 1009, 94, 2001, 83, 85, 31, 70, 235, 1003, 23, 235, 1003, 71, 3, 31,
    79, 29, 80, 81, 236, 1003, 72, 2003, 3, 95, 235, 1001, 10000, 2009, 10001,
};

// 16
constexpr uint16_t kScriptOp16[] = {
    83, 85, 31, 32, 10000, 10001,
};

// 17
constexpr uint16_t kScriptOp17[] = {
    83, 85, 31, 236, 116, 236, 1009, 68, 2009, 10000, 10001,
};

// 18
constexpr uint16_t kScriptOp18[] = {
    83, 85, 31, 22, 235, 1009, 56, 57, 33, 35, 86, 2009, 10001,
};

// 19
constexpr uint16_t kScriptOp19[] = {
    83, 85, 31, 22, 235, 1009, 56, 57, 33, 35, 87, 236, 1009, 2009, 10001,
};

// 20
constexpr uint16_t kScriptOp20[] = {
    83, 85, 31, 22, 235, 1009, 56, 57, 33, 35, 88, 2009, 10001,
};

// 21
constexpr uint16_t kScriptOp21[] = {
    96, 83, 85, 31, 23, 235, 1009, 94, 2001, 83, 85, 31, 119, 134, 31, 24, 235, 1009, 26, 236, 1009,
    10002, 95, 235, 1001, 94, 2002, 82, 85, 31, 32, 89, 29, 25, 235, 1003, 93, 1004, 2003, 90, 92,
    235, 93, 28, 2004, 10002, 95, 235, 1002, 2009, 10000, 10001,
};

// 22
constexpr uint16_t kScriptOp22[] = {
    97, 2001, 82, 85, 31, 236, 116, 236, 1009, 99, 4, 10002, 98, 235, 1001, 2009, 10000, 10001,
};

// 23
constexpr uint16_t kScriptOp23[] = {
    117, 96, 83, 85, 31, 23, 235, 1006, 94, 2001, 31, 236, 116, 236, 1006, 23, 235, 1006, 119, 235,
    1006, 95, 235, 1001, 94, 2002, 118, 31, 120, 235, 1006, 121, 95, 235, 1002, 133, 236, 1007, 125,
    2003, 94, 2004, 31, 122, 236, 123, 126, 124, 235, 1006, 127, 95, 235, 1004, 129, 235, 1003,
    2006, 130, 2007, 10000, 10001,
};

// 24
constexpr uint16_t kScriptOp24[] = {
    117, 96, 83, 85, 31, 23, 235, 1009, 94, 2001, 31, 236, 116, 236, 1009, 136, 235, 1009, 126, 128,
    95, 235, 1001, 2009, 131, 10000, 10001,
};

// 25
constexpr uint16_t kScriptOp25[] = {
    117, 96, 83, 85, 31, 23, 235, 1009, 94, 2001, 31, 236, 116, 236, 1009, 95, 235, 1001, 94, 2002,
    31, 135, 95, 235, 1002, 94, 2003, 31, 119, 235, 1009, 126, 95, 235, 1003, 2009, 10000, 10001,
};

// 26
constexpr uint16_t kScriptOp26[] = {
    117, 96, 83, 85, 31, 23, 235, 1009, 31, 119, 126, 2009, 10000, 10001,
};

// 27
constexpr uint16_t kScriptOp27[] = {
    117, 96, 83, 85, 31, 23, 235, 1009, 94, 2001, 31, 236, 116, 236, 1009, 119, 235, 1009, 132, 95,
    235, 1001, 2009, 10000, 10001,
};

// 28
constexpr uint16_t kScriptOp28[] = {
    94, 2001, 83, 85, 31, 137, 138, 139, 10002, 95, 235, 1001, 10000, 10001,
};

// 29
constexpr uint16_t kScriptOp29[] = {
    94, 2001, 83, 85, 31, 138, 10002, 95, 235, 1001, 10000, 10001,
};

// 30
constexpr uint16_t kScriptOp30[] = {
    94, 2001, 83, 85, 31, 140, 10002, 95, 235, 1001, 10000, 10001,
};

// 32
constexpr uint16_t kScriptOp32[] = {
    96, 82, 85, 31, 141, 10000, 10001,
};

#define KIV_SCRIPT(name, array) ScriptEntry{name, std::span<const uint16_t>(array)}

const ScriptEntry kAllScripts[] = {
    KIV_SCRIPT("default", kScriptDefault),
    KIV_SCRIPT("program 32-bit", kScriptProgramPic32),
    KIV_SCRIPT("program 24-bit", kScriptProgramPic24),
    KIV_SCRIPT("program PIC18", kScriptProgramPic18),
    KIV_SCRIPT("program PIC18 flash configuration", kScriptProgramPic18FlashConfig),
    KIV_SCRIPT("program encoder", kScriptProgramEncoder),
    KIV_SCRIPT("program I2C EEPROM", kScriptProgramI2cEeprom),
    KIV_SCRIPT("program baseline/midrange", kScriptProgramWordAddressed),
    KIV_SCRIPT("program bIntAt45", kScriptProgramIntAt45),
    KIV_SCRIPT("read 32-bit", kScriptReadPic32),
    KIV_SCRIPT("read 24-bit", kScriptReadPic24),
    KIV_SCRIPT("read PIC18", kScriptReadPic18),
    KIV_SCRIPT("read PIC18 flash configuration", kScriptReadPic18FlashConfig),
    KIV_SCRIPT("read I2C EEPROM", kScriptReadI2cEeprom),
    KIV_SCRIPT("read baseline/midrange", kScriptReadWordAddressed),
    KIV_SCRIPT("read bIntAt45", kScriptReadIntAt45),
    KIV_SCRIPT("verify 32-bit", kScriptVerifyPic32),
    KIV_SCRIPT("verify 24-bit", kScriptVerifyPic24),
    KIV_SCRIPT("verify PIC18", kScriptVerifyPic18),
    KIV_SCRIPT("verify PIC18 flash configuration", kScriptVerifyPic18FlashConfig),
    KIV_SCRIPT("verify I2C EEPROM", kScriptVerifyI2cEeprom),
    KIV_SCRIPT("verify baseline/midrange", kScriptVerifyWordAddressed),
    KIV_SCRIPT("verify bIntAt45", kScriptVerifyIntAt45),
    KIV_SCRIPT("blank check 32-bit", kScriptBlankCheckPic32),
    KIV_SCRIPT("blank check 24-bit", kScriptBlankCheckPic24),
    KIV_SCRIPT("blank check PIC18", kScriptBlankCheckPic18),
    KIV_SCRIPT("blank check PIC18 flash configuration", kScriptBlankCheckPic18FlashConfig),
    KIV_SCRIPT("blank check I2C EEPROM", kScriptBlankCheckI2cEeprom),
    KIV_SCRIPT("blank check baseline/midrange", kScriptBlankCheckWordAddressed),
    KIV_SCRIPT("blank check bIntAt45", kScriptBlankCheckIntAt45),
    KIV_SCRIPT("op 5", kScriptOp5),
    KIV_SCRIPT("op 6", kScriptOp6),
    KIV_SCRIPT("op 7", kScriptOp7),
    KIV_SCRIPT("op 8", kScriptOp8),
    KIV_SCRIPT("op 9", kScriptOp9),
    KIV_SCRIPT("op 10", kScriptOp10),
    KIV_SCRIPT("op 11", kScriptOp11),
    KIV_SCRIPT("op 12", kScriptOp12),
    KIV_SCRIPT("op 13", kScriptOp13),
    KIV_SCRIPT("op 14", kScriptOp14),
    KIV_SCRIPT("op 15", kScriptOp15),
    KIV_SCRIPT("op 16", kScriptOp16),
    KIV_SCRIPT("op 17", kScriptOp17),
    KIV_SCRIPT("op 18", kScriptOp18),
    KIV_SCRIPT("op 19", kScriptOp19),
    KIV_SCRIPT("op 20", kScriptOp20),
    KIV_SCRIPT("op 21", kScriptOp21),
    KIV_SCRIPT("op 22", kScriptOp22),
    KIV_SCRIPT("op 23", kScriptOp23),
    KIV_SCRIPT("op 24", kScriptOp24),
    KIV_SCRIPT("op 25", kScriptOp25),
    KIV_SCRIPT("op 26", kScriptOp26),
    KIV_SCRIPT("op 27", kScriptOp27),
    KIV_SCRIPT("op 28", kScriptOp28),
    KIV_SCRIPT("op 29", kScriptOp29),
    KIV_SCRIPT("op 30", kScriptOp30),
    KIV_SCRIPT("op 32", kScriptOp32),
};
#undef KIV_SCRIPT

// Ops 5..32 by number; op 31 has no script of its own and runs the default.
const std::span<const uint16_t> kSingleScripts[] = {
    kScriptOp5,  kScriptOp6,  kScriptOp7,  kScriptOp8,  kScriptOp9,  kScriptOp10, kScriptOp11,
    kScriptOp12, kScriptOp13, kScriptOp14, kScriptOp15, kScriptOp16, kScriptOp17, kScriptOp18,
    kScriptOp19, kScriptOp20, kScriptOp21, kScriptOp22, kScriptOp23, kScriptOp24, kScriptOp25,
    kScriptOp26, kScriptOp27, kScriptOp28, kScriptOp29, kScriptOp30, kScriptDefault, kScriptOp32,
};

struct FamilyScripts {
    std::span<const uint16_t> pic32, pic24, pic18, pic18FlashConfig, encoder, i2cEeprom,
        wordAddressed, intAt45;
};

const FamilyScripts kFamilyScripts[] = {
    {kScriptProgramPic32, kScriptProgramPic24, kScriptProgramPic18, kScriptProgramPic18FlashConfig,
     kScriptProgramEncoder, kScriptProgramI2cEeprom, kScriptProgramWordAddressed,
     kScriptProgramIntAt45},
    {kScriptReadPic32, kScriptReadPic24, kScriptReadPic18, kScriptReadPic18FlashConfig, {},
     kScriptReadI2cEeprom, kScriptReadWordAddressed, kScriptReadIntAt45},
    {kScriptVerifyPic32, kScriptVerifyPic24, kScriptVerifyPic18, kScriptVerifyPic18FlashConfig, {},
     kScriptVerifyI2cEeprom, kScriptVerifyWordAddressed, kScriptVerifyIntAt45},
    {kScriptBlankCheckPic32, kScriptBlankCheckPic24, kScriptBlankCheckPic18,
     kScriptBlankCheckPic18FlashConfig, {}, kScriptBlankCheckI2cEeprom,
     kScriptBlankCheckWordAddressed, kScriptBlankCheckIntAt45},
};

}  // namespace

std::span<const ScriptEntry> AllScripts() { return kAllScripts; }

std::span<const uint16_t> GetOperationScript(int operation, const DeviceRecord& device) {
    if (operation >= 0 && operation <= 3) {
        const FamilyScripts& f = kFamilyScripts[operation];
        if (device.bPosPmCnt) return f.pic32;
        if (device.bDsPic) return f.pic24;
        if (device.bPic18F) return device.b18Jof18F ? f.pic18FlashConfig : f.pic18;
        if (operation == 0 && device.KeeProg >= 128) return f.encoder;
        if (device.I2cProg >= 128) return f.i2cEeprom;
        return device.bIntAt45 ? f.intAt45 : f.wordAddressed;
    }
    if (operation >= 5 && operation <= 32) return kSingleScripts[operation - 5];
    return kScriptDefault;
}

void LoadStepList(std::span<const uint16_t> script) {
    uint16_t* list = Sequencer().stepList;
    size_t n = 0;
    for (; n < script.size() && n < static_cast<size_t>(kMaxScriptCodes); ++n) {
        if (script[n] == kCodeEndWithShutdown) break;
        list[n] = script[n];
    }
    list[n] = kCodeEndWithShutdown;
    // The rest stays an end mark too, so no stale codes survive a shorter script.
    std::fill(list + n + 1, list + kStepListSize, kCodeEndWithShutdown);
}

void RemoveStepsInRange(uint16_t lo, uint16_t hi) {
    uint16_t* list = Sequencer().stepList;
    for (int i = 0; i < kStepListSize && list[i] != kCodeEndWithShutdown; ++i) {
        if (list[i] > lo && list[i] < hi) list[i] = kCodeNoOp;
    }
}

uint16_t PruneStepsByAreaMask(uint16_t mask, const DeviceRecord& device) {
    mask = ClampMemorySpaceFor(mask, device);
    struct Band {
        uint16_t bit, stepLo, stepHi, jumpLo, jumpHi;
    };
    static constexpr Band kBands[] = {
        {0x01, 144, 185, 1100, 1199},
        {0x02, 186, 198, 1200, 1299},
        {0x04, 199, 213, 1300, 1399},
        {0x10, 217, 234, 1500, 1599},
    };
    for (const Band& b : kBands) {
        if (mask & b.bit) continue;
        RemoveStepsInRange(b.stepLo, b.stepHi);
        RemoveStepsInRange(b.jumpLo, b.jumpHi);
    }
    return mask;
}

int FindLabel(std::span<const uint16_t> list, uint16_t label) {
    for (size_t i = 1; i < list.size() && list[i] != kCodeEndWithShutdown; ++i) {
        if (list[i] == label) return static_cast<int>(i);
    }
    return -1;
}

}  // namespace kiv
