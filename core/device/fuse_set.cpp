// Fuse sets and the list that holds their fuses.
#include "device/fuse_set.h"

#include <cstring>
#include <new>

#include "device/database_tables.h"

namespace kiv {

// ---- List ------------------------------------------------------------------
List* CreateList() { return new (std::nothrow) List{nullptr, nullptr, nullptr}; }

// Calls `destroy` on each item before deleting its node; without a destroyer the items stay with
// whoever else holds them. A null list does nothing.
void FreeList(List* list, ListItemDestructor destroy) {
    if (!list) return;
    for (ListNode* node = list->first; node;) {
        ListNode* next = node->next;
        if (destroy) destroy(node->item);
        delete node;
        node = next;
    }
    delete list;
}

// Returns nullptr, leaving the list unchanged, when the list is null or the node cannot be
// allocated. The item pointer is stored as given and not copied.
ListNode* ListAppend(List* list, void* item) {
    if (!list) return nullptr;
    auto* node = new (std::nothrow) ListNode{item, nullptr};
    if (!node) return nullptr;
    if (list->last) list->last->next = node;
    else list->first = node;
    list->last = node;
    return node;
}

// Inserting after no node puts the item at the front. For an empty list, `last` and `after` are
// both null, so the new node also becomes the tail.
ListNode* ListPrepend(List* list, void* item) { return ListInsertAfter(list, nullptr, item); }

// `after` must be a node of this list, or null for the front.
ListNode* ListInsertAfter(List* list, ListNode* after, void* item) {
    if (!list) return nullptr;
    auto* node = new (std::nothrow) ListNode{item, nullptr};
    if (!node) return nullptr;
    if (after) {
        node->next = after->next;
        after->next = node;
    } else {
        node->next = list->first;
        list->first = node;
    }
    // Keeps `last` on the tail when inserting after the old tail, and on the first node of an
    // empty list, where both are null.
    if (list->last == after) list->last = node;
    return node;
}

// Without a copier, the new list holds the same item pointers as the source. On any failure,
// nothing partial is returned and the source is left as it was.
List* CopyList(const List* list, ListItemCopier copy, ListItemDestructor destroy) {
    if (!list) return nullptr;
    List* result = CreateList();
    if (!result) return nullptr;
    for (const ListNode* node = list->first; node; node = node->next) {
        void* item = copy ? copy(node->item) : node->item;
        if ((copy && !item) || !ListAppend(result, item)) {
            // The item just copied was never appended, so `FreeList` would not reach it; it is
            // destroyed here.
            if (copy && item && destroy) destroy(item);
            FreeList(result, destroy);
            return nullptr;
        }
    }
    return result;
}

// The cursor lives in the list, so each list supports one walk at a time, and `ListFirst` restarts
// it. A null return means either the end or a stored null item.
void* ListFirst(List* list) {
    if (!list) return nullptr;
    list->cursor = list->first;
    return ListNext(list);
}

void* ListNext(List* list) {
    if (!list || !list->cursor) return nullptr;
    void* item = list->cursor->item;
    list->cursor = list->cursor->next;
    return item;
}

// ---- Fuse sets ---------------------------------------------------------------
namespace {

void DestroyFuse(void* item) { delete static_cast<FuseDescriptor*>(item); }

void* CopyFuseItem(const void* item) { return CopyFuseDescriptor(static_cast<const FuseDescriptor*>(item)); }

FuseDescriptor* Fuse(const ListNode* node) { return static_cast<FuseDescriptor*>(node->item); }

// `GetFuseInfo` points `info->settingNames` into this one array, so each call overwrites what
// earlier calls handed out.
const char* settingNamePointers[kMaxFuseSettings];

}  // namespace

FuseDescriptor* CopyFuseDescriptor(const FuseDescriptor* fuse) {
    if (!fuse) return nullptr;
    return new (std::nothrow) FuseDescriptor(*fuse);
}

// A new set has an empty fuse list, with `BytesInWord` and `NumWords` set to 0.
FuseSetRecord* CreateFuseSet() {
    auto* set = new (std::nothrow) FuseSetRecord{nullptr, 0, 0};
    if (!set) return nullptr;
    set->fuses = CreateList();
    if (!set->fuses) {
        delete set;
        return nullptr;
    }
    return set;
}

// Makes a deep copy: each fuse descriptor is copied, and the copies are freed if any step fails.
FuseSetRecord* CopyFuseSet(const FuseSetRecord* set) {
    if (!set) return nullptr;
    auto* copy = new (std::nothrow) FuseSetRecord{nullptr, set->BytesInWord, set->NumWords};
    if (!copy) return nullptr;
    copy->fuses = CopyList(set->fuses, CopyFuseItem, DestroyFuse);
    if (!copy->fuses) {
        delete copy;
        return nullptr;
    }
    return copy;
}

void FreeFuseSet(FuseSetRecord* set) {
    if (!set) return;
    FreeList(set->fuses, DestroyFuse);
    delete set;
}

// `definedWords` has one bit per word of `set`. For example, 0b101 skips the base's fuses of words
// 0 and 2 and copies those of word 1. Fuses of word 32 or above are always copied. Returns false
// on an allocation failure, leaving the fuses copied so far in `set`.
bool MergeBaseFuseSet(FuseSetRecord* set, const FuseSetRecord* base, uint32_t definedWords) {
    if (!set || !base || !base->fuses || set == base) return true;
    for (const ListNode* from = base->fuses->first; from; from = from->next) {
        const FuseDescriptor* fuse = Fuse(from);
        if (fuse->word < 32 && (definedWords & (1u << fuse->word))) continue;
        // After the last fuse of a lower or equal word, so the list stays in
        // word order and copies of one word keep the base's order.
        ListNode* after = nullptr;
        // Expects `set` to be in word order already. For example, with set words [0, 0, 2], a base
        // fuse of word 1 goes after the second 0.
        for (ListNode* node = set->fuses->first; node; node = node->next) {
            if (Fuse(node)->word <= fuse->word) after = node;
            else break;
        }
        FuseDescriptor* copy = CopyFuseDescriptor(fuse);
        if (!copy || !ListInsertAfter(set->fuses, after, copy)) {
            delete copy;
            return false;
        }
    }
    return true;
}

FuseDescriptor* FirstFuse(FuseSetRecord* set) {
    return set ? static_cast<FuseDescriptor*>(ListFirst(set->fuses)) : nullptr;
}

FuseDescriptor* NextFuse(FuseSetRecord* set) {
    return set ? static_cast<FuseDescriptor*>(ListNext(set->fuses)) : nullptr;
}

// A null node or item yields 0, which reads the same as word 0.
uint32_t GetNodeFuseWord(const ListNode* node) { return node && node->item ? Fuse(node)->word : 0; }

const char* GetFuseShortName(const FuseDescriptor* fuse) {
    if (!fuse || fuse->nameRow >= kFuseNameRows) return "";
    return kFuseNames[fuse->nameRow].shortName;
}

// The names beyond `count` are filled with "", so a host can read all `kMaxFuseSettings` entries.
void GetFuseInfo(const FuseDescriptor* fuse, FuseInfo* info) {
    if (!fuse || !info) return;
    uint32_t count = fuse->settingCount <= kMaxFuseSettings ? fuse->settingCount : kMaxFuseSettings;
    for (uint32_t i = 0; i < kMaxFuseSettings; ++i) {
        settingNamePointers[i] = i < count ? fuse->settingNames[i] : "";
    }
    info->longName = fuse->nameRow < kFuseNameRows ? kFuseNames[fuse->nameRow].longName : "";
    info->settingCount = count;
    info->settingNames = settingNamePointers;
    info->selected = fuse->selected;
}

namespace {

// Index of the first setting that matches the fuse's bits of the word, or the
// setting count when none does (or the word is not there).
uint32_t MatchingSetting(const FuseDescriptor* fuse, const uint16_t* words, size_t wordCount) {
    // The first match wins. For example, with mask 0x000C and word 0x3FF7, the bits are 0x0004,
    // and the first setting whose value masks to 0x0004 is chosen. The unclamped `settingCount` is
    // returned for no match, so callers compare against both limits.
    uint32_t count = fuse->settingCount <= kMaxFuseSettings ? fuse->settingCount : kMaxFuseSettings;
    if (!words || fuse->word >= wordCount) return fuse->settingCount;
    uint16_t bits = words[fuse->word] & fuse->mask;
    for (uint32_t i = 0; i < count; ++i) {
        if ((fuse->settingValues[i] & fuse->mask) == bits) return i;
    }
    return fuse->settingCount;
}

}  // namespace

const char* FindFuseSettingName(const FuseDescriptor* fuse, const uint16_t* words, size_t wordCount) {
    if (!fuse) return "";
    uint32_t i = MatchingSetting(fuse, words, wordCount);
    return i < fuse->settingCount && i < kMaxFuseSettings ? fuse->settingNames[i] : "";
}

// Finds the first fuse whose name row is the code-protect row, or returns nullptr when there is
// none.
FuseDescriptor* FindCodeProtectFuse(FuseSetRecord* set) {
    if (!set || !set->fuses) return nullptr;
    for (ListNode* node = set->fuses->first; node; node = node->next) {
        if (Fuse(node)->nameRow == kCodeProtectFuseRow) return Fuse(node);
    }
    return nullptr;
}

// A fuse that matches no setting gets `selected == settingCount`. `ApplyFuseSelections` later
// skips such a fuse and leaves its bits as they are.
void DecodeFuseSelections(FuseSetRecord* set, const uint16_t* words, size_t wordCount) {
    if (!set || !set->fuses) return;
    for (ListNode* node = set->fuses->first; node; node = node->next) {
        Fuse(node)->selected = MatchingSetting(Fuse(node), words, wordCount);
    }
}

// Selections are applied in list order. Extra selections are ignored, and fuses past `count` keep
// their selection. Values are not range-checked here; out-of-range ones are skipped when applied.
void SetFuseSelections(FuseSetRecord* set, const uint32_t* selections, size_t count) {
    if (!set || !set->fuses || !selections) return;
    size_t k = 0;
    for (ListNode* node = set->fuses->first; node && k < count; node = node->next, ++k) {
        Fuse(node)->selected = selections[k];
    }
}

void ApplyFuseSelections(const FuseSetRecord* set, uint16_t* words, size_t wordCount) {
    if (!words || !set || !set->fuses) return;
    for (const ListNode* node = set->fuses->first; node; node = node->next) {
        const FuseDescriptor* fuse = Fuse(node);
        if (fuse->word >= wordCount || fuse->selected >= fuse->settingCount ||
            fuse->selected >= kMaxFuseSettings) {
            continue;
        }
        // The fuse's bits are set first: a word whose unprogrammed value has
        // 0s there still takes a setting of 1s.
        uint16_t& word = words[fuse->word];
        // Bits outside the mask survive only where the setting value has 1s. For example, with
        // word 0x3FF0, mask 0x0003 and setting 0xFFFD: 0x3FF0 | 0x0003 = 0x3FF3, and 0x3FF3 &
        // 0xFFFD = 0x3FF1.
        word = static_cast<uint16_t>((word | fuse->mask) & fuse->settingValues[fuse->selected]);
    }
}

// Starts every word from `fill`, typically the unprogrammed value. Fuses without a valid selection
// leave their bits at `fill`.
void EncodeConfigWords(const FuseSetRecord* set, uint16_t* words, size_t wordCount, uint16_t fill) {
    if (!words) return;
    for (size_t i = 0; i < wordCount; ++i) words[i] = fill;
    ApplyFuseSelections(set, words, wordCount);
}

}  // namespace kiv
