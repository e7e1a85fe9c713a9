// Fuse sets: the configuration fuses of a device, kept in a singly linked
// list in word order, and the routines that turn configuration words into
// fuse selections and back.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kiv {

// ---- Singly linked list -------------------------------------------------
struct ListNode {
    void* item;
    ListNode* next;
};

struct List {
    ListNode* first;
    ListNode* last;
    ListNode* cursor;
};

using ListItemDestructor = void (*)(void* item);
using ListItemCopier = void* (*)(const void* item);

// All of these return none (nullptr) when memory runs out.
List* CreateList();
void FreeList(List* list, ListItemDestructor destroy);
ListNode* ListAppend(List* list, void* item);
ListNode* ListPrepend(List* list, void* item);
// Inserts after node; at the front when node is none.
ListNode* ListInsertAfter(List* list, ListNode* node, void* item);
// A copier that returns none makes the whole copy fail (and be freed).
List* CopyList(const List* list, ListItemCopier copy, ListItemDestructor destroy);
// Cursor walk: ListFirst returns the first item and leaves the cursor on the
// node after it; ListNext returns the item at the cursor and advances.
void* ListFirst(List* list);
void* ListNext(List* list);

// ---- Fuses ---------------------------------------------------------------
constexpr int kMaxFuseSettings = 32;
constexpr int kFuseSettingNameSize = 32;  // 31 characters and the terminator
constexpr int kMaxConfigWords = 14;       // {1L .. {7H

struct FuseDescriptor {
    uint32_t word;         // configuration word index, 0..NumWords-1
    uint32_t nameRow;      // row of the fuse-name table
    uint32_t settingCount;
    char settingNames[kMaxFuseSettings][kFuseSettingNameSize];
    uint16_t settingValues[kMaxFuseSettings];  // 1s outside the mask
    uint16_t mask;         // bits of the word that the fuse covers
    uint32_t selected;     // settingCount when the word matches no setting
};

struct FuseSetRecord {
    List* fuses;           // FuseDescriptor*, in word order
    uint32_t BytesInWord;
    uint32_t NumWords;
};

// What the fuse getters hand out; names points to one shared array of 32
// texts that every call rewrites.
struct FuseInfo {
    const char* longName;
    uint32_t settingCount;
    const char* const* settingNames;
    uint32_t selected;
};

FuseSetRecord* CreateFuseSet();
FuseSetRecord* CopyFuseSet(const FuseSetRecord* set);
void FreeFuseSet(FuseSetRecord* set);
FuseDescriptor* CopyFuseDescriptor(const FuseDescriptor* fuse);

// Copies into set every fuse of base whose word bit is clear in definedWords,
// keeping the list in word order. Returns false when memory runs out (the
// copies made so far stay in the set).
bool MergeBaseFuseSet(FuseSetRecord* set, const FuseSetRecord* base, uint32_t definedWords);

FuseDescriptor* FirstFuse(FuseSetRecord* set);
FuseDescriptor* NextFuse(FuseSetRecord* set);
uint32_t GetNodeFuseWord(const ListNode* node);
const char* GetFuseShortName(const FuseDescriptor* fuse);
void GetFuseInfo(const FuseDescriptor* fuse, FuseInfo* info);

// words holds wordCount configuration words; a fuse whose word lies beyond
// them matches nothing.
const char* FindFuseSettingName(const FuseDescriptor* fuse, const uint16_t* words, size_t wordCount);
FuseDescriptor* FindCodeProtectFuse(FuseSetRecord* set);
void DecodeFuseSelections(FuseSetRecord* set, const uint16_t* words, size_t wordCount);
void SetFuseSelections(FuseSetRecord* set, const uint32_t* selections, size_t count);
// Puts each fuse's selected value into its bits of the words (the fuse's
// bits set, then its value ANDed in), leaving the other bits as they are.
// Fuses of words beyond wordCount and selections out of range change nothing.
void ApplyFuseSelections(const FuseSetRecord* set, uint16_t* words, size_t wordCount);
// Fills wordCount words with fill, then applies the selections.
void EncodeConfigWords(const FuseSetRecord* set, uint16_t* words, size_t wordCount, uint16_t fill);

}  // namespace kiv
