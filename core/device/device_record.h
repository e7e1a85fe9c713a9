// The in-memory description of one device, as the database parser fills it.
// Field order follows the database's key list; every field a section does not
// set stays 0. The record holds a pointer (its fuse set), so it is copied whole
// with memcpy and never written to a file as it stands.
#pragma once
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace kiv {

struct FuseSetRecord;

constexpr int kDeviceStringSize = 20;  // 19 characters and the terminator

struct DeviceRecord {
    uint32_t Reserved;
    char Name[kDeviceStringSize];
    char Group[kDeviceStringSize];
    uint32_t Socket, Mode84, Bit12, CycMax, Dur71, OverCoef, FlashProgDur, FlashBulkDur;
    float VddDef, VddMin, VddMax, VppDef;
    uint32_t VddToVpp;
    uint32_t PmSize, PmStAddr, PmInitW;
    uint32_t IdSize, IdAbsAddr, IdAfterPm, IdStAddr, IdInitW, IdMask, IdScram;
    uint32_t DmSize, DmAbsAddr, DmAfterPM, DmStAddr, DmInitB;
    uint32_t CmSize, CmAbsAddr, CmAfterPm, CmStAddr, CmInitW;
    uint32_t FuAbsAddr, FuAfterPm, FuStAddr, FuInitW, FuScram, CpWarn;
    FuseSetRecord* FuseSet;
    uint32_t Retlw, CsMaskFu, CsAdd, Shift18, VppBefore, CmScram, Pic17Ser, Pic17Par, Pic16Par,
        EndForFlash, RemCpErase, KeeProg, KeeClToDa, KeeDaHigh, I2cProg, I2cContByte, I2cPage;
    uint32_t MaskConf1L, MaskConf1H, MaskConf2L, MaskConf2H, MaskConf3L, MaskConf3H, MaskConf4L,
        MaskConf4H, MaskConf5L, MaskConf5H, MaskConf6L, MaskConf6H, MaskConf7L, MaskConf7H;
    uint32_t PmBufSize, IdBufSize, ChipEraseSeq, SpacePreserve, PmPreserveAddr1, FuPreserveMask,
        ProgComBeg, ProgComEnd, bProgFuAsDm, bProgDmAsPm, FuQuan, CsMaskFu2;
    uint32_t bPic18F, PanelSize, BootBlockSize, bMultiPanelCom, bMultiPanelPm, BufferSize,
        bDmPolling, bDmAddr2, bPosPmCnt, DevIdStAddr, DevId1, DevId2, DevIdMask1, DevIdMask2,
        PmPresOffset2, IncBeforeBulk, bDsPic, FirmMin, KivSubReq, FirmKiv2Min, bIntAt45;
    float VddAbs, VppAbs;
    uint32_t b18Jof18F, bBulkDurBy4, bNoEepgdCfgs, bVppKeySeq, KeyByte0, KeyByte1, KeyByte2, KeyByte3;
    char ProgSpec[kDeviceStringSize];
    char Datasheet[kDeviceStringSize];
    uint32_t FlashCbDur, FlashDmDur, DspType, bTxEdgeFalling, bRxSampleRising;
    float VioDef, VioAbs;
    uint32_t AddUserIdToCs, tlRowEraseSeq, tlRowEraseSize, tlPeNumber, tlPeStartAddr, tlPeEraseSeq,
        tlPeSaveQuan, tlPeSavePageAddr, tlPeSavePageOffset, tlCompareCalibQuan,
        tlCompareCalibOffset, tlBootStart, tlBootSize, tlAuxStart, tlAuxSize, DevId32CsVal,
        DevId32CsMask;
};
static_assert(std::is_trivially_copyable_v<DeviceRecord> && std::is_standard_layout_v<DeviceRecord>,
              "records are copied whole");
static_assert(sizeof(float) == 4);

// The 14 configuration-word masks in word order 0..13 (MaskConf1L .. MaskConf7H).
inline uint32_t ConfigWordMask(const DeviceRecord& r, unsigned word) {
    return word < 14 ? (&r.MaskConf1L)[word] : 0;
}
static_assert(offsetof(DeviceRecord, MaskConf7H) - offsetof(DeviceRecord, MaskConf1L) == 13 * 4);

}  // namespace kiv
