/*
 * Keeps the relay table as an editable tree of three levels: board nodes under the root, relay
 * nodes under boards, signal nodes under relays. BuildOutputTree reads Cfg.Relays into nodes; the
 * edit commands add, change and remove nodes through Insert and Remove, which keep siblings in
 * natural text order and tell the observer around each change; CompileOutputs lists the relays and
 * signals and hands them to BuildRelayTable. Describe recomputes a node's text and pictures from
 * the configuration. Whole-tree changes run inside a reset scope, so the observer hears one reset
 * instead of each step.
 */
#include "OutputTree.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <new>

#include "FieldText.h"
#include "TBoardsInfoFile.h"
#include "TextOrder.h"

namespace kiv {

// ---------------------------------------------------------------- records

uint16_t TRelayRecord::Bits() const
{
    // Polarity and timing are stored as flag bits on top of the relay's address.
    return uint16_t(Address() | (Polarity ? TRelayEntry::PolarityBit : 0) | (Timed ? TRelayEntry::TimedBit : 0));
}

void TRelayRecord::SetBits(uint16_t bits)
{
    ReleIndex = uint8_t(bits & TRelayEntry::IndexMask);
    // The board field sits above the index bits, so it is shifted down by 4 after masking.
    ReleBoard = uint8_t((bits & TRelayEntry::BoardMask) >> 4);
    Polarity = (bits & TRelayEntry::PolarityBit) != 0;
    Timed = (bits & TRelayEntry::TimedBit) != 0;
}

// Each node carries all three records; Kind picks the one that is live, and board nodes use the
// board record.
const TSerialNumber& TOutputNode::Serial() const
{
    switch (Kind) {
    case nkRelay: return Relay.SerialNumber;
    case nkSignal: return Signal.SerialNumber;
    case nkBoard: break;
    }
    return Board.SerialNumber;
}

// The row is found by comparing pointers among the parent's children; the root and a detached node
// give -1.
int TOutputNode::Row() const
{
    if (!Parent)
        return -1;
    const auto& siblings = Parent->Children;
    for (size_t i = 0; i < siblings.size(); ++i)
        if (siblings[i].get() == this)
            return static_cast<int>(i);
    return -1;
}

// ---------------------------------------------------------------- tree

namespace {

// A deep copy: every child is cloned with its Parent pointed at the new parent, so the copy shares
// no node with the source.
std::unique_ptr<TOutputNode> Clone(const TOutputNode& from, TOutputNode* parent)
{
    auto node = std::make_unique<TOutputNode>();
    node->Kind = from.Kind;
    node->Board = from.Board;
    node->Relay = from.Relay;
    node->Signal = from.Signal;
    node->Text = from.Text;
    node->Picture = from.Picture;
    node->StatePicture = from.StatePicture;
    node->Parent = parent;
    node->Children.reserve(from.Children.size());
    for (const auto& child : from.Children)
        node->Children.push_back(Clone(*child, node.get()));
    return node;
}

}  // namespace

TOutputTree::TOutputTree() = default;

TOutputTree::TOutputTree(const TOutputTree& other) { *this = other; }

TOutputTree& TOutputTree::operator=(const TOutputTree& other)
{
    // Without this guard, clearing Root.Children would destroy the nodes about to be copied.
    if (this == &other)
        return *this;
    // Only the nodes are copied; this tree keeps its own Observer and tells it of the replacement
    // as one reset.
    if (Observer)
        Observer->BeforeReset();
    Root.Children.clear();
    Root.Children.reserve(other.Root.Children.size());
    for (const auto& child : other.Root.Children)
        Root.Children.push_back(Clone(*child, &Root));
    if (Observer)
        Observer->AfterReset();
    return *this;
}

namespace {

// At most 10 bytes are copied and no terminator is written, so a 10-byte name fills the field
// completely.
void CopyName(char (&to)[10], const std::string& from)
{
    std::memcpy(to, from.data(), std::min(from.size(), sizeof to));
}

std::string NameOf(const char (&from)[10])
{
    // Reads up to the first zero byte, or all 10 bytes when the field has none.
    return std::string(from, strnlen(from, sizeof from));
}

}  // namespace

std::vector<TFlatOutputNode> TOutputTree::Flatten() const
{
    std::vector<TFlatOutputNode> nodes;
    // NodeCount walks the tree once so the vector is sized before the second walk.
    nodes.reserve(static_cast<size_t>(NodeCount()));
    ForEach([&nodes](const TOutputNode& node) {
        TFlatOutputNode& flat = nodes.emplace_back();
        flat.Kind = node.Kind;
        flat.SerialNumber = node.Serial();
        switch (node.Kind) {
        case nkBoard:
            flat.BoardType = node.Board.BoardType;
            flat.Options = node.Board.Options;
            CopyName(flat.Name, node.Board.Name);
            break;
        case nkRelay:
            flat.Bits = node.Relay.Bits();
            flat.Time = node.Relay.Time;
            CopyName(flat.Name, node.Relay.Name);
            break;
        case nkSignal:
            flat.Line = node.Signal.Line;
            flat.SigFlags = node.Signal.SigFlags;
            // Flat Bits is shared: relay nodes store their relay bits there and signal nodes their
            // input mask; Unflatten reads it back by Kind.
            flat.Bits = node.Signal.InputMask;
            flat.StateMask = node.Signal.StateMask;
            break;
        }
    });
    return nodes;
}

// Rebuilds the tree from the flat form, appending children in the given order without sorting.
// board and relay track the latest parents; a relay met before any board, or a signal before any
// relay, is skipped. describe runs after each node is attached, and the observer hears a single
// reset around the whole rebuild.
void TOutputTree::Unflatten(const std::vector<TFlatOutputNode>& nodes,
                            const std::function<void(TOutputNode&)>& describe)
{
    if (Observer)
        Observer->BeforeReset();
    Root.Children.clear();
    TOutputNode* board = nullptr;
    TOutputNode* relay = nullptr;
    for (const TFlatOutputNode& flat : nodes) {
        // A relay needs its board and a signal its relay; the flat form always has them.
        TOutputNode* parent = flat.Kind == nkBoard ? &Root : flat.Kind == nkRelay ? board : relay;
        if (!parent)
            continue;
        auto node = std::make_unique<TOutputNode>();
        node->Kind = flat.Kind;
        node->Parent = parent;
        switch (flat.Kind) {
        case nkBoard:
            node->Board.SerialNumber = flat.SerialNumber;
            node->Board.BoardType = flat.BoardType;
            node->Board.Options = flat.Options;
            node->Board.Name = NameOf(flat.Name);
            break;
        case nkRelay:
            node->Relay.SerialNumber = flat.SerialNumber;
            node->Relay.SetBits(flat.Bits);
            node->Relay.Time = flat.Time;
            node->Relay.Name = NameOf(flat.Name);
            break;
        case nkSignal:
            node->Signal.SerialNumber = flat.SerialNumber;
            node->Signal.Line = flat.Line;
            node->Signal.SigFlags = flat.SigFlags;
            node->Signal.InputMask = flat.Bits;
            node->Signal.StateMask = flat.StateMask;
            break;
        }
        TOutputNode* made = node.get();
        parent->Children.push_back(std::move(node));
        if (describe)
            describe(*made);
        if (flat.Kind == nkBoard) {
            // A new board clears relay, so following signals cannot attach to a relay of the
            // previous board.
            board = made;
            relay = nullptr;
        } else if (flat.Kind == nkRelay) {
            relay = made;
        }
    }
    if (Observer)
        Observer->AfterReset();
}

int TOutputTree::RelayCount() const
{
    int n = 0;
    // Relays are the children of board nodes, so summing the boards' child counts gives the relay
    // count.
    for (const auto& board : Root.Children)
        n += board->ChildCount();
    return n;
}

int TOutputTree::NodeCount() const
{
    int n = 0;
    ForEach([&n](const TOutputNode&) { ++n; });
    return n;
}

std::vector<int> TOutputTree::PathOf(const TOutputNode* node) const
{
    std::vector<int> path;
    // Rows are gathered upward and inserted at the front; a signal at row 2 of relay 0 of board 3
    // gives {3, 0, 2}.
    for (; node && node != &Root; node = node->Parent)
        path.insert(path.begin(), node->Row());
    return path;
}

// The inverse of PathOf: an empty path gives the root, and any row out of range gives null.
TOutputNode* TOutputTree::NodeAt(const std::vector<int>& path) const
{
    const TOutputNode* node = &Root;
    for (int row : path) {
        if (row < 0 || row >= node->ChildCount())
            return nullptr;
        node = node->Child(row);
    }
    return const_cast<TOutputNode*>(node);
}

TRelayMenuState RelayMenuState(const TOutputNode* selected)
{
    TRelayMenuState state;
    // All three relay menu commands are enabled together, exactly when a node is selected.
    state.AddSignal = state.Properties = state.Remove = selected != nullptr;
    return state;
}

// ---------------------------------------------------------------- texts

namespace {

std::string Prefix(int first, int second)
{
    char text[24];
    // Example: Prefix(3, 7) gives "[03:07] - "; wider numbers widen the text, and snprintf cuts it
    // at 23 characters.
    std::snprintf(text, sizeof text, "[%02d:%02d] - ", first, second);
    return text;
}

int SignalStatePicture(const TSignalRecord& signal)
{
    // I/O signals get their own picture before the kind is looked at; kinds other than 1 to 6 give
    // picture 0.
    if (signal.IsIo())
        return StateIoSignal;
    switch (signal.Kind()) {
    case 1: return 11;
    case 2: return 12;
    case 3: return 13;
    case 4: return 4;
    case 5: return 3;
    case 6: return 2;
    default: return 0;
    }
}

bool TextBefore(const std::unique_ptr<TOutputNode>& a, const std::unique_ptr<TOutputNode>& b)
{
    // The same ordering serves Insert's upper_bound and SortAll's stable_sort, so inserted and
    // re-sorted nodes agree.
    return NaturalLess(a->Text, b->Text);
}

}  // namespace

// Recomputes a node's text and pictures, and for a board node its record too. The controller board
// is always given ControllerBoardType and named by ControllerName, which can write the default
// name into Cfg. A device board copies type, name and options from its entry while the device is
// in use and keeps its own values otherwise; its text goes through DeviceText like the device
// tree.
void TOutputEditor::Describe(TOutputNode& node) const
{
    switch (node.Kind) {
    case nkBoard: {
        TBoardRecord& board = node.Board;
        if (board.SerialNumber == ControllerSerial) {
            board.BoardType = ControllerBoardType;
            node.Text = ControllerName(Cfg, Env);
            node.Picture = ControllerBoardType;
            node.StatePicture = NoPicture;
            break;
        }
        // Board nodes follow their device entry while it is in use.
        if (int d = DeviceInUse(Cfg, board.SerialNumber); d >= 0) {
            const TDeviceEntry& entry = Cfg.Devices[d];
            board.BoardType = entry.BoardType;
            board.Name = FixedText(entry.Name, sizeof entry.Name);
            board.Options = entry.Options;
        }
        // A temporary device entry lets DeviceText format the board exactly as the device tree
        // does, including the type-name fallback for an empty name.
        TDeviceEntry copy{};
        copy.BoardType = board.BoardType;
        copy.SerialNumber = board.SerialNumber;
        SetFixedText(copy.Name, sizeof copy.Name, board.Name, sizeof copy.Name);
        node.Text = DeviceText(Env, copy);
        node.Picture = board.BoardType;
        node.StatePicture = (board.Options & TDeviceEntry::OptDisabled) ? StateBoardDisabled : NoPicture;
        break;
    }
    case nkRelay: {
        const TRelayRecord& relay = node.Relay;
        // Board 0 means a relay of the unit itself and shows "--"; the index is shown from 1.
        // Example: board 2, index 4 gives "[02:05] - ", own index 0 gives "[--:01] - ".
        node.Text = relay.ReleBoard != 0 ? Prefix(relay.ReleBoard, relay.ReleIndex + 1) : [&] {
            char text[24];
            std::snprintf(text, sizeof text, "[--:%02d] - ", relay.ReleIndex + 1);
            return std::string(text);
        }();
        node.Text += FormatSerialNumber(relay.SerialNumber) + " - " + NameText(relay.Name);
        const TUnitRef unit = UnitOfSerial(Cfg, relay.SerialNumber);
        // Relays of the map unit or of an unknown unit get no picture.
        node.Picture = unit.Kind == TUnitKind::Device ? unit.BoardType
                       : unit.Kind == TUnitKind::Controller ? ControllerBoardType
                                                            : NoPicture;
        // Four consecutive pictures cover the flags: an inverted, timed relay gets StateRelayBase
        // + 3.
        node.StatePicture = StateRelayBase + 2 * (relay.Polarity ? 1 : 0) + (relay.Timed ? 1 : 0);
        break;
    }
    case nkSignal: {
        const TSignalRecord& signal = node.Signal;
        // The prefix holds the signal's line and level, followed by the name of its source unit.
        node.Text = Prefix(signal.Line, signal.Level()) + SourceText(Cfg, Env, signal.SerialNumber);
        const TUnitRef unit = UnitOfSerial(Cfg, signal.SerialNumber);
        switch (unit.Kind) {
        case TUnitKind::Controller: node.Picture = ControllerBoardType; break;
        case TUnitKind::Map: node.Picture = 0; break;
        case TUnitKind::Device: node.Picture = unit.BoardType != 0 ? unit.BoardType : NoPicture; break;
        case TUnitKind::Unknown: node.Picture = NoPicture; break;
        }
        node.StatePicture = SignalStatePicture(signal);
        break;
    }
    }
}

// ---------------------------------------------------------------- shape

TOutputNode* TOutputEditor::Insert(TOutputNode* parent, std::unique_ptr<TOutputNode> node)
{
    // The siblings must already be in TextBefore order for upper_bound. The observer hears the row
    // before insertion and the node after it, with Parent already set.
    auto& siblings = parent->Children;
    // After the equal texts: a rebuilt table keeps the order of equal nodes.
    const auto at = std::upper_bound(siblings.begin(), siblings.end(), node, TextBefore);
    const int row = static_cast<int>(at - siblings.begin());
    if (Tree.Observer)
        Tree.Observer->BeforeInsert(*parent, row);
    node->Parent = parent;
    TOutputNode* made = node.get();
    siblings.insert(at, std::move(node));
    if (Tree.Observer)
        Tree.Observer->AfterInsert(*made);
    return made;
}

void TOutputEditor::Remove(TOutputNode* node)
{
    // The row is looked up by pointer; a node without a parent or not found among its siblings is
    // left alone.
    TOutputNode* parent = node->Parent;
    const int row = node->Row();
    if (!parent || row < 0)
        return;
    // The observer sees the node while it still exists; erasing destroys it and its whole subtree,
    // so no pointer to them stays valid.
    if (Tree.Observer)
        Tree.Observer->BeforeRemove(*node);
    parent->Children.erase(parent->Children.begin() + row);
    if (Tree.Observer)
        Tree.Observer->AfterRemove(*parent, row);
}

// Sorts every level recursively without telling the observer, so callers run it inside a reset
// scope.
void TOutputEditor::SortAll(TOutputNode& node)
{
    std::stable_sort(node.Children.begin(), node.Children.end(), TextBefore);
    for (auto& child : node.Children)
        SortAll(*child);
}

namespace {

// Silences the observer while the whole tree changes; tells it once.
class TResetScope {
public:
    // Detaching the observer makes the Insert and Remove calls made inside the scope report
    // nothing.
    explicit TResetScope(TOutputTree& tree) : Tree(tree), Observer(tree.Observer)
    {
        if (Observer)
            Observer->BeforeReset();
        Tree.Observer = nullptr;
    }
    // The destructor restores the observer and sends AfterReset even when the scope ends by an
    // exception; copying is deleted so this happens once.
    ~TResetScope()
    {
        Tree.Observer = Observer;
        if (Observer)
            Observer->AfterReset();
    }
    TResetScope(const TResetScope&) = delete;
    TResetScope& operator=(const TResetScope&) = delete;

private:
    TOutputTree& Tree;
    TOutputTreeObserver* Observer;
};

// Turns a stored unit code into a serial number: 254 and 253 give the fixed serial numbers, a code
// below MaxDevices gives that entry's serial number whether or not it is in use, and anything else
// a default serial number.
TSerialNumber SerialOfCode(const TNetConfig& cfg, uint8_t code)
{
    if (code == UnitController)
        return ControllerSerial;
    if (code == UnitMap)
        return KivMapSerial;
    if (code < MaxDevices)
        return cfg.Devices[code].SerialNumber;
    return TSerialNumber{};
}

}  // namespace

// ---------------------------------------------------------------- build and compile

void TOutputEditor::BuildOutputTree()
{
    TResetScope reset(Tree);
    Tree.Root.Children.clear();
    // Relays are added one by one through AddRelayNode, so board nodes appear as their first relay
    // arrives and each level ends up sorted.
    for (const TRelayEntry& entry : Cfg.Relays) {
        if (entry.IsFree())
            continue;
        TRelayRecord relay;
        relay.Name = FixedText(entry.Name, 10);
        // 253 is a signal source only: as an owner it names no unit.
        relay.SerialNumber = entry.Board == UnitMap ? TSerialNumber{} : SerialOfCode(Cfg, entry.Board);
        relay.SetBits(entry.RelayBits);
        relay.Time = entry.Time;
        TOutputNode* node = AddRelayNode(relay);
        for (const TSignalSlot& slot : entry.Signals) {
            if (slot.IsFree())
                continue;
            TSignalRecord signal;
            signal.SerialNumber = SerialOfCode(Cfg, slot.Source);
            signal.Line = slot.Line;
            signal.SigFlags = slot.SigFlags;
            signal.InputMask = slot.InputMask;
            signal.StateMask = slot.StateMask;
            // AddSignalNode returns null past SignalsPerRelay, so extra stored signals of a relay
            // are dropped without a message.
            AddSignalNode(node, signal);
        }
    }
}

std::vector<TOutputListItem> TOutputEditor::OutputList() const
{
    std::vector<TOutputListItem> list;
    list.reserve(static_cast<size_t>(Tree.NodeCount()));
    // Board nodes only group the relays and add no item to the list.
    Tree.ForEach([&list](const TOutputNode& node) {
        TOutputListItem item;
        if (node.Kind == nkRelay) {
            item.Kind = TOutputListItem::Output;
            item.Serial = node.Relay.SerialNumber;
            item.RelayBits = node.Relay.Bits();
            item.Time = node.Relay.Time;
            item.Name = node.Relay.Name;
        } else if (node.Kind == nkSignal) {
            item.Kind = TOutputListItem::Signal;
            item.Serial = node.Signal.SerialNumber;
            item.Line = node.Signal.Line;
            item.SigFlags = node.Signal.SigFlags;
            item.InputMask = node.Signal.InputMask;
            item.StateMask = node.Signal.StateMask;
        } else {
            return;
        }
        list.push_back(std::move(item));
    });
    return list;
}

TEditOutcome TOutputEditor::CompileOutputs()
{
    try {
        // Errors of BuildRelayTable come back as a refused outcome instead of an exception.
        BuildRelayTable(Cfg, nullptr, OutputList());
    } catch (const ERelayTableError& e) {
        // The message as one of the table's own texts, so it reaches the window untranslated.
        for (const char* text : {MsgRelayConfig, MsgBadAddress, MsgNoMemory})
            if (e.Text == text)
                return TEditOutcome::Refused(text, e.Separator + e.Detail);
        return TEditOutcome::Refused(MsgRelayConfig, e.Separator + e.Detail);
    } catch (const std::bad_alloc&) {
        // Running out of memory is refused with no detail.
        return TEditOutcome::Refused(MsgNoMemory);
    }
    return TEditOutcome::Ok();
}

void TOutputEditor::RefreshOutputTexts()
{
    // Describe can change texts and so break the order Insert relies on, so every node is
    // re-described and the whole tree re-sorted under one reset.
    TResetScope reset(Tree);
    Tree.ForEach([this](const TOutputNode& node) { Describe(const_cast<TOutputNode&>(node)); });
    SortAll(Tree.Root);
}

void TOutputEditor::RemoveDeviceNodes(const TSerialNumber& sn)
{
    // Removing the device's board node also drops its relays and their signals.
    if (TOutputNode* board = FindBoardNode(sn))
        Remove(board);
    // Signals from the device under every other relay go too; rows are walked backward so each
    // erase leaves the rows still to visit in place.
    for (const auto& board : Tree.Root.Children)
        for (const auto& relay : board->Children)
            for (int row = relay->ChildCount() - 1; row >= 0; --row)
                if (relay->Child(row)->Signal.SerialNumber == sn)
                    Remove(relay->Child(row));
}

void TOutputEditor::ReplaceSerial(const TSerialNumber& from, const TSerialNumber& to)
{
    // All three records of each node are checked whatever its Kind. Texts and order stay as they
    // were until RefreshOutputTexts recomputes them.
    Tree.ForEach([&](const TOutputNode& constNode) {
        auto& node = const_cast<TOutputNode&>(constNode);
        for (TSerialNumber* sn : {&node.Board.SerialNumber, &node.Relay.SerialNumber, &node.Signal.SerialNumber})
            if (*sn == from)
                *sn = to;
    });
}

// ---------------------------------------------------------------- nodes

TOutputNode* TOutputEditor::FindBoardNode(const TSerialNumber& sn) const
{
    for (const auto& board : Tree.Root.Children)
        if (board->Board.SerialNumber == sn)
            return board.get();
    return nullptr;
}

// Describe fills in the board's type, name, text and pictures from the configuration.
std::unique_ptr<TOutputNode> TOutputEditor::MakeBoard(const TSerialNumber& sn) const
{
    auto node = std::make_unique<TOutputNode>();
    node->Kind = nkBoard;
    node->Board.SerialNumber = sn;
    Describe(*node);
    return node;
}

TOutputNode* TOutputEditor::FindOrAddBoardNode(const TSerialNumber& sn)
{
    // Any serial number that is no device in use stands for the controller.
    const TSerialNumber unit = DeviceInUse(Cfg, sn) >= 0 ? sn : ControllerSerial;
    if (TOutputNode* board = FindBoardNode(unit))
        return board;
    return Insert(&Tree.Root, MakeBoard(unit));
}

TOutputNode* TOutputEditor::AddRelayNode(TRelayRecord relay)
{
    // A relay of a unit that is not a device in use, map included, is filed under the controller.
    if (DeviceInUse(Cfg, relay.SerialNumber) < 0)
        relay.SerialNumber = ControllerSerial;
    if (relay.Name.size() > 10)
        relay.Name.resize(10);
    // The board node is found or made first, so the relay can be inserted in order among its
    // siblings. Neither the relay budget nor the address is checked here.
    TOutputNode* board = FindOrAddBoardNode(relay.SerialNumber);
    auto node = std::make_unique<TOutputNode>();
    node->Kind = nkRelay;
    node->Relay = std::move(relay);
    Describe(*node);
    return Insert(board, std::move(node));
}

TOutputNode* TOutputEditor::AddSignalNode(TOutputNode* relay, const TSignalRecord& signal)
{
    // Null when the parent is missing, is not a relay, or already has SignalsPerRelay signals.
    if (!relay || relay->Kind != nkRelay || relay->ChildCount() >= SignalsPerRelay)
        return nullptr;
    auto node = std::make_unique<TOutputNode>();
    node->Kind = nkSignal;
    node->Signal = signal;
    Describe(*node);
    return Insert(relay, std::move(node));
}

// ---------------------------------------------------------------- addresses

bool TOutputEditor::AllocateRelayAddress(TRelayRecord& relay) const
{
    // Slots: own relays 0..15, then 8 per expansion board e at 16 + 8 x e.
    constexpr int Slots = 16 + 8 * 64;
    // Slots 16 to 23 would be expansion 0 and are never marked free.
    std::array<bool, Slots> free{};
    const TUnitRef unit = UnitOfSerial(Cfg, relay.SerialNumber);
    const bool device = unit.Kind == TUnitKind::Device;
    const TSerialNumber owner = device ? relay.SerialNumber : ControllerSerial;
    const int own = device ? OwnRelayCount(Env, unit.BoardType) : 0;
    // The controller has no own relays and 16 expansions, matching RelayLimitsOf.
    const int expansions = device ? ExpansionCount(Env, unit.BoardType) : 16;
    for (int s = 0; s < own; ++s)
        free[static_cast<size_t>(s)] = true;
    for (int e = 1; e <= expansions; ++e)
        for (int i = 0; i < 8; ++i)
            free[static_cast<size_t>(16 + 8 * e + i)] = true;
    // Addresses already used by relays under the owner's board node are taken out of the free
    // slots.
    if (const TOutputNode* board = FindBoardNode(owner)) {
        for (const auto& node : board->Children) {
            const TRelayRecord& used = node->Relay;
            if (used.ReleBoard == 0)
                free[used.ReleIndex & 0x0F] = false;
            else if (used.ReleIndex < 8)
                free[static_cast<size_t>(16 + 8 * used.ReleBoard + used.ReleIndex)] = false;
        }
    }
    // The lowest free slot wins. Example: a device with 4 own relays all taken and one expansion
    // gets slot 24, that is board 1, index 0.
    for (int s = 0; s < Slots; ++s) {
        if (!free[static_cast<size_t>(s)])
            continue;
        if (s < 16) {
            relay.ReleIndex = uint8_t(s);
            relay.ReleBoard = 0;
        } else {
            relay.ReleIndex = uint8_t(s % 8);
            relay.ReleBoard = uint8_t((s - 16) / 8);
        }
        return true;
    }
    // Every slot taken: the relay keeps its address and the caller adds nothing.
    return false;
}

int TOutputEditor::FirstFreeLine(const TSerialNumber& sn) const
{
    const TUnitRef unit = UnitOfSerial(Cfg, sn);
    if (unit.Kind != TUnitKind::Device)
        return 1;
    std::array<bool, 256> used{};
    // Lines used by this source are collected from signals under every relay, not only under one.
    Tree.ForEach([&](const TOutputNode& node) {
        if (node.Kind == nkSignal && node.Signal.SerialNumber == sn)
            used[node.Signal.Line] = true;
    });
    const int lines = LineCount(Env, unit.BoardType);
    for (int n = 1; n <= lines; ++n)
        if (!used[static_cast<size_t>(n)])
            return n;
    return 1;
}

TRelayRecord TOutputEditor::NewRelayRecord(const TSerialNumber& unit) const
{
    TRelayRecord relay;
    relay.SerialNumber = unit;
    // The translated default name is converted to the code page and cut to 10 bytes.
    relay.Name = FieldName(Env.Tr(TextNewRelay), 10);
    return relay;
}

TEditOutcome TOutputEditor::AddNewRelay(const TSerialNumber& unit, TOutputNode** made)
{
    // The budget is checked before an address is looked for; a failed allocation returns Nothing
    // with no message.
    if (Tree.RelayCount() >= MaxRelays)
        return TEditOutcome::Refused(MsgRelayBudget);
    TRelayRecord relay = NewRelayRecord(unit);
    if (!AllocateRelayAddress(relay))
        return TEditOutcome::Nothing();
    TOutputNode* node = AddRelayNode(std::move(relay));
    if (made)
        *made = node;
    return TEditOutcome::Ok();
}

// ---------------------------------------------------------------- relay commands

TEditOutcome TOutputEditor::AddRelayToUnit(int selectValue)
{
    // The map unit, unknown values and devices whose type has no relays add nothing.
    const TUnitRef unit = UnitOfValue(Cfg, selectValue);
    if (unit.Kind == TUnitKind::Controller)
        return AddNewRelay(ControllerSerial);
    if (unit.Kind == TUnitKind::Device && HasRelays(Env, unit.BoardType))
        return AddNewRelay(unit.Serial);
    return TEditOutcome::Nothing();
}

TEditOutcome TOutputEditor::InsertRelay(int deviceNode)
{
    const TUnitRef unit = UnitOfDeviceNode(Cfg, deviceNode);
    // The root resolves to the controller, which is not a device, so this adds nothing there.
    if (unit.Kind != TUnitKind::Device || unit.BoardType == 0 || !HasRelays(Env, unit.BoardType))
        return TEditOutcome::Nothing();
    return AddNewRelay(unit.Serial);
}

// Adds one relay for each own relay of the type. Since allocation takes any free slot, relays may
// land on expansions once the own slots are full. The first message, the relay budget, ends the
// loop while keeping Done from relays already added.
TEditOutcome TOutputEditor::InsertBoardRelays(int deviceNode)
{
    const TUnitRef unit = UnitOfDeviceNode(Cfg, deviceNode);
    if (unit.Kind != TUnitKind::Device || unit.BoardType == 0 || !HasRelays(Env, unit.BoardType))
        return TEditOutcome::Nothing();
    if (Tree.RelayCount() >= MaxRelays)
        return TEditOutcome::Refused(MsgRelayBudget);
    TEditOutcome result = TEditOutcome::Nothing();
    const int own = OwnRelayCount(Env, unit.BoardType);
    for (int i = 0; i < own; ++i) {
        TEditOutcome one = AddNewRelay(unit.Serial);
        if (one.Done)
            result.Done = true;
        if (one.HasMessage()) {
            result.Message = one.Message;
            break;
        }
    }
    return result;
}

TEditOutcome TOutputEditor::InsertAllRelays(const std::vector<int>& deviceNodes)
{
    if (Tree.RelayCount() >= MaxRelays)
        return TEditOutcome::Refused(MsgRelayBudget);
    TEditOutcome result = TEditOutcome::Nothing();
    for (int node : deviceNodes) {
        // The root and device indices in use with a nonzero type pass; InsertBoardRelays still
        // adds nothing for the root.
        if (node != RootNode && (node < 0 || node >= UsedDeviceCount(Cfg) || Cfg.Devices[node].BoardType == 0))
            continue;
        TEditOutcome one = InsertBoardRelays(node);
        if (one.Done)
            result.Done = true;
        // Only the budget message stops the walk; the remaining nodes could not get a relay
        // either.
        if (one.Message == MsgRelayBudget) {
            result.Message = one.Message;
            break;
        }
    }
    return result;
}

// ---------------------------------------------------------------- signal commands

TOutputNode* TOutputEditor::RelayOf(const TOutputNode* node)
{
    if (!node)
        return nullptr;
    // A selected signal stands for its relay; a board or nothing gives null.
    if (node->Kind == nkSignal)
        node = node->Parent;
    return node && node->Kind == nkRelay ? const_cast<TOutputNode*>(node) : nullptr;
}

TEditOutcome TOutputEditor::CanAddSignal(const TOutputNode* selected) const
{
    const TOutputNode* relay = RelayOf(selected);
    if (!relay)
        return TEditOutcome::Nothing();
    // Refused with a message when the relay is full, nothing when no relay is selected.
    if (relay->ChildCount() >= SignalsPerRelay)
        return TEditOutcome::Refused(MsgSignalLimit);
    return TEditOutcome::Ok();
}

namespace {

// Inputs the I/O signal dialog offers for a source: the map unit reports
// 128 and the controller 8, but the mask holds 16.
int DialogInputs(const TEditorEnv& env, const TUnitRef& unit)
{
    switch (unit.Kind) {
    case TUnitKind::Map: return 16;
    case TUnitKind::Controller: return 8;
    case TUnitKind::Device: return InputCount(env, unit.BoardType);
    case TUnitKind::Unknown: break;
    }
    return 0;
}

int QualifyingType(const TUnitRef& unit) { return unit.BoardType; }

}  // namespace

TNewSignalPlan TOutputEditor::PlanNewSignal(const TOutputNode* selected, int selectValue) const
{
    TNewSignalPlan plan;
    plan.Outcome = CanAddSignal(selected);
    if (!plan.Outcome.Done)
        return plan;
    const TUnitRef unit = UnitOfValue(Cfg, selectValue);
    if (unit.Kind == TUnitKind::Unknown) {
        plan.Outcome = TEditOutcome::Nothing();
        return plan;
    }
    const auto& boards = Env.Catalogue();
    const bool inputs = boards.BoardQualifies(QualifyingType(unit), NeedsInputs);
    const bool lines = boards.BoardQualifies(QualifyingType(unit), NeedsLines);
    plan.Preset.SerialNumber = unit.Serial;
    plan.HighestLine = unit.Kind == TUnitKind::Device ? LineCount(Env, unit.BoardType) : 0;
    plan.Inputs = DialogInputs(Env, unit);
    if (inputs && lines) {
        plan.Form = TSignalForm::AskAlarm;
        plan.Question = MsgAlarmQuestion;
    } else if (lines) {
        plan.Form = TSignalForm::Alarm;
    } else if (inputs) {
        plan.Form = TSignalForm::Io;
        plan.Preset.SigFlags = SigIoFlag;
    } else {
        plan.Form = TSignalForm::Alarm;
        plan.Preset.Line = 0;
        // 6 << 4 binds before |, so the level sits in bits 4 to 7 beside the kind.
        plan.Preset.SigFlags = uint8_t(KindFault | 6 << 4);
    }
    return plan;
}

TSignalRecord TOutputEditor::NewSignalRecord(const TNewSignalPlan& plan, bool alarm)
{
    // The answer to the alarm question only sets or clears the I/O flag; the rest of the preset
    // stays.
    TSignalRecord signal = plan.Preset;
    if (alarm)
        signal.SigFlags &= uint8_t(~SigIoFlag);
    else
        signal.SigFlags |= SigIoFlag;
    return signal;
}

TEditOutcome TOutputEditor::AddSignal(TOutputNode* selected, const TSignalRecord& signal, TOutputNode** made)
{
    TOutputNode* relay = RelayOf(selected);
    if (!relay)
        return TEditOutcome::Nothing();
    TOutputNode* node = AddSignalNode(relay, signal);
    // A selected relay that already holds SignalsPerRelay signals makes AddSignalNode fail, shown
    // as the signal limit.
    if (!node)
        return TEditOutcome::Refused(MsgSignalLimit);
    if (made)
        *made = node;
    return TEditOutcome::Ok();
}

// ---------------------------------------------------------------- drops

namespace {

bool DroppedUnitHasRelays(const TEditorEnv& env, const TUnitRef& unit)
{
    // The controller always takes relays, the map unit never.
    return unit.Kind == TUnitKind::Controller || (unit.Kind == TUnitKind::Device && HasRelays(env, unit.BoardType));
}

}  // namespace

bool TOutputEditor::CanDrop(int source, const TOutputNode* target) const
{
    // Whether the drag may hover here. A board target always accepts; DecideDrop may still refuse.
    const TUnitRef unit = UnitOfDeviceNode(Cfg, source);
    if (unit.Kind == TUnitKind::Unknown)
        return false;
    if (!target)
        return DroppedUnitHasRelays(Env, unit);
    switch (target->Kind) {
    case nkBoard: return true;
    // A relay accepts while it has at most 14 signals, leaving room for a fifteenth.
    case nkRelay: return target->ChildCount() <= 14;
    case nkSignal: return target->Parent && target->Parent->ChildCount() <= 14;
    }
    return false;
}

// Plans a drop without changing the tree. An empty or board target asks for a new relay of the
// dragged unit, filed under the unit's own board node, subject to the budget. A relay or signal
// target asks for a new signal on that relay. Unlike PlanNewSignal, a type with lines becomes an
// alarm of level 10 on its first free line without asking; inputs only give an I/O signal on input
// 1 with its state bit set; neither gives a fault of level 6.
TDropDecision TOutputEditor::DecideDrop(int source, TOutputNode* target) const
{
    TDropDecision decision;
    const TUnitRef unit = UnitOfDeviceNode(Cfg, source);
    if (unit.Kind == TUnitKind::Unknown)
        return decision;
    decision.Unit = unit.Serial;
    if (!target || target->Kind == nkBoard) {
        // The dragged unit (not the target's) gets a relay under its own board node.
        if (!DroppedUnitHasRelays(Env, unit))
            return decision;
        if (Tree.RelayCount() >= MaxRelays) {
            decision.Message = MsgRelayBudget;
            return decision;
        }
        decision.Action = TDropDecision::NewRelay;
        return decision;
    }
    TOutputNode* relay = RelayOf(target);
    // A relay that already holds 15 signals takes no more; the decision stays None without a
    // message.
    if (!relay || relay->ChildCount() >= 15)
        return decision;
    TSignalRecord& signal = decision.Signal;
    signal.SerialNumber = unit.Serial;
    if (unit.Kind == TUnitKind::Controller) {
        signal.SigFlags = uint8_t(KindAlarm | 10 << 4);
    } else {
        const auto& boards = Env.Catalogue();
        const bool inputs = boards.BoardQualifies(unit.BoardType, NeedsInputs);
        const bool lines = boards.BoardQualifies(unit.BoardType, NeedsLines);
        if (lines) {
            signal.SigFlags = uint8_t(KindAlarm | 10 << 4);
            signal.Line = uint8_t(FirstFreeLine(unit.Serial));
        } else if (inputs) {
            signal.SigFlags = SigIoFlag;
            signal.InputMask = 1;
            signal.StateMask = 1;
        } else {
            signal.SigFlags = uint8_t(KindFault | 6 << 4);
        }
    }
    decision.Action = TDropDecision::NewSignal;
    decision.Relay = relay;
    return decision;
}

TEditOutcome TOutputEditor::Drop(int source, TOutputNode* target, TOutputNode** made)
{
    const TDropDecision decision = DecideDrop(source, target);
    switch (decision.Action) {
    // The only message a drop shows itself is the relay budget; AddNewRelay and AddSignal may
    // still refuse on their own.
    case TDropDecision::NewRelay: return AddNewRelay(decision.Unit, made);
    case TDropDecision::NewSignal: return AddSignal(decision.Relay, decision.Signal, made);
    case TDropDecision::None: break;
    }
    return decision.Message ? TEditOutcome::Refused(decision.Message) : TEditOutcome::Nothing();
}

// ---------------------------------------------------------------- properties

TRelayLimits TOutputEditor::RelayLimitsOf(const TOutputNode& relay) const
{
    const TUnitRef unit = UnitOfSerial(Cfg, relay.Relay.SerialNumber);
    if (unit.Kind == TUnitKind::Device)
        return {OwnRelayCount(Env, unit.BoardType), ExpansionCount(Env, unit.BoardType)};
    // Non-device owners get the controller's layout: no own relays, 16 expansions.
    return {0, 16};
}

TSignalEditInfo TOutputEditor::SignalEditInfoOf(const TOutputNode& signal) const
{
    TSignalEditInfo info;
    const TUnitRef unit = UnitOfSerial(Cfg, signal.Signal.SerialNumber);
    // A signal from an unknown source cannot be edited and reports the wrong serial message.
    if (unit.Kind == TUnitKind::Unknown) {
        info.Outcome = TEditOutcome::Refused(MsgWrongSerial);
        return info;
    }
    info.Outcome = TEditOutcome::Ok();
    info.Io = signal.Signal.IsIo();
    // Non-device sources get 1 as their highest line.
    info.HighestLine = unit.Kind == TUnitKind::Device ? LineCount(Env, unit.BoardType) : 1;
    info.Inputs = DialogInputs(Env, unit);
    return info;
}

const TOutputNode* TOutputEditor::RelayAtAddress(const TSerialNumber& unit, uint16_t address,
                                                 const TOutputNode* except) const
{
    // The owner is resolved as AddRelayNode does, so the search looks under the board node the
    // relay sits in.
    const TSerialNumber owner = DeviceInUse(Cfg, unit) >= 0 ? unit : ControllerSerial;
    const TOutputNode* board = FindBoardNode(owner);
    if (!board)
        return nullptr;
    // except skips the relay being edited, so keeping its own address is no clash.
    for (const auto& relay : board->Children)
        if (relay.get() != except && relay->Relay.Address() == address)
            return relay.get();
    return nullptr;
}

TEditOutcome TOutputEditor::SetRelay(TOutputNode* relay, const TRelayRecord& values)
{
    if (!relay || relay->Kind != nkRelay)
        return TEditOutcome::Nothing();
    TRelayRecord next = values;
    next.SerialNumber = relay->Relay.SerialNumber;  // the dialog shows the unit, it does not move the relay
    // The fields are forced into their bit widths: an index of 17 becomes 1 and a board of 70
    // becomes 6.
    next.ReleIndex &= 0x0F;
    next.ReleBoard &= 0x3F;
    if (next.Name.size() > 10)
        next.Name.resize(10);
    const TRelayRecord& now = relay->Relay;
    // Nothing is reported and nothing refreshed when bits, time and name are all unchanged.
    if (next.Bits() == now.Bits() && next.Time == now.Time && next.Name == now.Name)
        return TEditOutcome::Nothing();
    // A clash leaves the relay as it was.
    if (RelayAtAddress(next.SerialNumber, next.Address(), relay))
        return TEditOutcome::Refused(MsgAddressInUse);
    relay->Relay = std::move(next);
    // Texts change with the values, so the tree is re-described and re-sorted; the relay may move
    // to another row.
    RefreshOutputTexts();
    return TEditOutcome::Ok();
}

TEditOutcome TOutputEditor::SetSignal(TOutputNode* signal, const TSignalRecord& values)
{
    if (!signal || signal->Kind != nkSignal)
        return TEditOutcome::Nothing();
    // The dialog cannot change the source; it is restored after the copy.
    const TSerialNumber source = signal->Signal.SerialNumber;
    const TSignalRecord& now = signal->Signal;
    // Unchanged values give Nothing and skip the refresh.
    if (values.Line == now.Line && values.SigFlags == now.SigFlags && values.InputMask == now.InputMask &&
        values.StateMask == now.StateMask)
        return TEditOutcome::Nothing();
    signal->Signal = values;
    signal->Signal.SerialNumber = source;
    RefreshOutputTexts();
    return TEditOutcome::Ok();
}

TEditOutcome TOutputEditor::RemoveNode(TOutputNode* node)
{
    // The root is never removed; a removed board takes its relays and their signals along.
    if (!node || node == &Tree.Root)
        return TEditOutcome::Nothing();
    Remove(node);
    return TEditOutcome::Ok();
}

// ---------------------------------------------------------------- trace files

std::string OutputTraceText(const TOutputTree& tree)
{
    std::string text;
    tree.ForEach([&text](const TOutputNode& node) {
        // One line per node, tagged by Kind, with its serial number and CRLF line endings.
        text += node.Kind == nkSignal ? "Sig: " : node.Kind == nkRelay ? "Rly: " : "Brd: ";
        text += FormatSerialNumber(node.Serial());
        text += "\r\n";
    });
    return text;
}

bool WriteOutputTrace(const TOutputTree& tree, const std::string& folder, const char* fileName)
{
    try {
        // An empty folder writes into the current directory; otherwise the parts are joined with
        // "/".
        const std::string path = folder.empty() ? std::string(fileName) : folder + "/" + fileName;
        const std::string text = OutputTraceText(tree);
        // Binary mode writes the CRLF endings byte for byte, and trunc replaces an earlier trace.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        out.close();
        // A failed open or write shows up in fail(); any exception also gives false.
        return !out.fail();
    } catch (...) {
        return false;
    }
}

}  // namespace kiv
