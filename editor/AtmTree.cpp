/*
 * Converts weather routing between the devices' Extra bytes and a two-level producer/consumer
 * tree, and applies the editor's actions to that tree. BuildAtmTree reads the table into a tree.
 * The edit functions change only the tree, and ApplyAtmTree writes the whole tree back over every
 * entry. Insert and drop refuse any device the tree already holds, which keeps each device in at
 * most one node. Nodes hold device indices, so AtmDeviceRemoved has to renumber them when a table
 * entry leaves.
 */
#include "AtmTree.h"

#include <algorithm>

#include "EditorUnits.h"
#include "TBoardsInfoFile.h"

namespace kiv {

bool TAtmTree::Contains(int device) const { return ProducerRowOf(device) >= 0; }

// Linear scan over the rows: a row matches when the device is its producer or one of its
// consumers, and the first match wins.
int TAtmTree::ProducerRowOf(int device) const
{
    for (size_t row = 0; row < Producers.size(); ++row) {
        const TAtmProducer& p = Producers[row];
        if (p.Device == device || std::find(p.Consumers.begin(), p.Consumers.end(), device) != p.Consumers.end())
            return static_cast<int>(row);
    }
    return -1;
}

bool TAtmTree::IsProducer(int device) const
{
    return std::any_of(Producers.begin(), Producers.end(), [device](const TAtmProducer& p) { return p.Device == device; });
}

// An index outside the table still gives a view with Device set, but with empty Text and Picture
// 0.
TAtmNodeView AtmNodeView(const TNetConfig& cfg, const TEditorEnv& env, int device)
{
    TAtmNodeView view;
    view.Device = device;
    if (device >= 0 && device < MaxDevices) {
        view.Text = DeviceText(env, cfg.Devices[device]);
        view.Picture = cfg.Devices[device].BoardType;
    }
    return view;
}

TAtmTree BuildAtmTree(const TNetConfig& cfg)
{
    TAtmTree tree;
    // Entries beyond the devices in use hold "none" whatever their byte says.
    const int used = UsedDeviceCount(cfg);
    // Producers are collected in a first pass so that a consumer can attach to a producer listed
    // after it in the table.
    for (int i = 0; i < used; ++i)
        if (cfg.Devices[i].Extra == i)
            tree.Producers.push_back({i, {}});
    for (int j = 0; j < used; ++j) {
        const int p = cfg.Devices[j].Extra;
        // Producers (Extra is their own index) are skipped, and so is any entry whose Extra lies
        // past the devices in use, such as "none".
        if (p == j || p >= used)
            continue;
        // The producer's node is found by its serial number, as a user sees it.
        const int q = FindDevice(cfg, cfg.Devices[p].SerialNumber, used);
        auto producer = std::find_if(tree.Producers.begin(), tree.Producers.end(),
                                     [q](const TAtmProducer& node) { return node.Device == q; });
        // A consumer whose resolved producer index has no producer row is left out of the tree.
        if (producer != tree.Producers.end())
            producer->Consumers.push_back(j);
    }
    return tree;
}

void ApplyAtmTree(const TAtmTree& tree, TNetConfig& cfg)
{
    // Every entry is reset first, including those past the devices in use, so a node removed from
    // the tree leaves no old value behind.
    for (auto& device : cfg.Devices)
        device.Extra = AtmNone;
    for (const TAtmProducer& producer : tree.Producers) {
        if (producer.Device < 0 || producer.Device >= MaxDevices)
            continue;
        cfg.Devices[producer.Device].Extra = uint8_t(producer.Device);
        for (int consumer : producer.Consumers)
            if (consumer >= 0 && consumer < MaxDevices)
                cfg.Devices[consumer].Extra = uint8_t(producer.Device);
    }
}

namespace {

// The index by which the tree knows a device: the first device in use with its serial number.
int TreeIndexOf(const TNetConfig& cfg, int device) { return DeviceInUse(cfg, cfg.Devices[device].SerialNumber); }

bool IsDeviceNode(const TNetConfig& cfg, int node) { return node >= 0 && node < UsedDeviceCount(cfg); }

}  // namespace

TEditOutcome AtmInsert(TAtmTree& tree, const TNetConfig& cfg, const TEditorEnv& env, int selectValue, int selectedDevice)
{
    // selectValue must be the index of a device in use. It is then mapped to the first device in
    // use with the same serial number, so duplicate entries share one node.
    if (!IsDeviceNode(cfg, selectValue))
        return TEditOutcome::Refused(MsgWrongAddress);
    const int device = TreeIndexOf(cfg, selectValue);
    if (device < 0)
        return TEditOutcome::Refused(MsgWrongAddress);
    const int producerRow = selectedDevice >= 0 ? tree.ProducerRowOf(selectedDevice) : -1;
    // With a node selected, the device joins that node's producer row whether the selected node is
    // the producer or a consumer. The catalogue's source check is made only when the device
    // becomes a producer.
    if (producerRow >= 0) {
        if (tree.Contains(device))
            return TEditOutcome::Refused(MsgAlreadyListed);
        tree.Producers[static_cast<size_t>(producerRow)].Consumers.push_back(device);
        return TEditOutcome::Ok();
    }
    if (!env.Catalogue().IsAtmSource(cfg.Devices[device].BoardType))
        return TEditOutcome::Refused(MsgNoAtmSource);
    if (tree.Contains(device))
        return TEditOutcome::Refused(MsgAlreadyListed);
    tree.Producers.push_back({device, {}});
    return TEditOutcome::Ok();
}

bool AtmCanDrop(const TNetConfig& cfg, int source) { return IsDeviceNode(cfg, source); }

TEditOutcome AtmDrop(TAtmTree& tree, const TNetConfig& cfg, const TEditorEnv& env, int source, int targetDevice)
{
    const int producerRow = targetDevice >= 0 ? tree.ProducerRowOf(targetDevice) : -1;
    if (producerRow >= 0) {
        // The root is refused before any index check, so it gets the message for a missing
        // consumer rather than a wrong address.
        if (source == RootNode)
            return TEditOutcome::Refused(MsgNoAtmConsumer);
        const int device = IsDeviceNode(cfg, source) ? TreeIndexOf(cfg, source) : -1;
        if (device < 0)
            return TEditOutcome::Refused(MsgWrongAddress);
        if (tree.Contains(device))
            return TEditOutcome::Refused(MsgAlreadyListed);
        tree.Producers[static_cast<size_t>(producerRow)].Consumers.push_back(device);
        return TEditOutcome::Ok();
    }
    // The source check here looks at the dragged entry's own board type, before the entry is
    // mapped to its tree index.
    if (source == RootNode || (IsDeviceNode(cfg, source) && !env.Catalogue().IsAtmSource(cfg.Devices[source].BoardType)))
        return TEditOutcome::Refused(MsgNoAtmSource);
    const int device = IsDeviceNode(cfg, source) ? TreeIndexOf(cfg, source) : -1;
    if (device < 0)
        return TEditOutcome::Refused(MsgWrongAddress);
    if (tree.Contains(device))
        return TEditOutcome::Refused(MsgAlreadyListed);
    tree.Producers.push_back({device, {}});
    return TEditOutcome::Ok();
}

TEditOutcome AtmRemove(TAtmTree& tree, int device)
{
    const int row = tree.ProducerRowOf(device);
    if (row < 0)
        return TEditOutcome::Nothing();
    auto& producer = tree.Producers[static_cast<size_t>(row)];
    // Removing a producer erases its whole row, consumers included. Removing a consumer erases
    // every occurrence of it from that row.
    if (producer.Device == device)
        tree.Producers.erase(tree.Producers.begin() + row);
    else
        std::erase(producer.Consumers, device);
    return TEditOutcome::Ok();
}

void AtmDeviceRemoved(TAtmTree& tree, int removed)
{
    // The node is removed before renumbering. Otherwise the device that follows it would drop to
    // the removed index and be removed instead.
    AtmRemove(tree, removed);
    auto follow = [removed](int& device) {
        if (device > removed)
            --device;
    };
    for (auto& producer : tree.Producers) {
        follow(producer.Device);
        for (int& consumer : producer.Consumers)
            follow(consumer);
    }
}

}  // namespace kiv
