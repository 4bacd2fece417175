// Weather (ATM) routing: which devices produce weather events and which
// devices consume the events of which producer, kept in each device entry's
// Extra byte and edited as a two-level tree.
#ifndef KIV_ATMTREE_H
#define KIV_ATMTREE_H

#include <string>
#include <vector>

#include "EditorEnv.h"
#include "NetData.h"

namespace kiv {

struct TAtmProducer {
    int Device = 0;              // device index
    std::vector<int> Consumers;  // device indices, in the order they were added
};

// A device appears at most once in the whole tree.
struct TAtmTree {
    std::vector<TAtmProducer> Producers;

    bool Contains(int device) const;
    // The producer row a device's node lies in (its own row for a producer); -1.
    int ProducerRowOf(int device) const;
    bool IsProducer(int device) const;
};

// A node as the tree shows it.
struct TAtmNodeView {
    int Device = 0;
    std::string Text;  // the device's name and serial number
    int Picture = 0;   // its board type
};
TAtmNodeView AtmNodeView(const TNetConfig& cfg, const TEditorEnv& env, int device);

// Producers: devices whose Extra is their own index; consumers: devices whose
// Extra names a producer. Only devices in use take part.
TAtmTree BuildAtmTree(const TNetConfig& cfg);
// Extra of every entry becomes "none" (200), then each node sets its own.
void ApplyAtmTree(const TAtmTree& tree, TNetConfig& cfg);

// "Insert" after the board selection (mask 0): under the producer of the
// selected node (selectedDevice, a device index of the tree), or as a
// producer when nothing is selected (selectedDevice < 0).
TEditOutcome AtmInsert(TAtmTree& tree, const TNetConfig& cfg, const TEditorEnv& env, int selectValue, int selectedDevice);
// Dragging a device-tree node: accepted for a device, not for the root.
bool AtmCanDrop(const TNetConfig& cfg, int source);
// Dropped on a node (targetDevice, a device index of the tree) or on empty
// space (targetDevice < 0).
TEditOutcome AtmDrop(TAtmTree& tree, const TNetConfig& cfg, const TEditorEnv& env, int source, int targetDevice);
// "Remove": the device's node with the consumers under it.
TEditOutcome AtmRemove(TAtmTree& tree, int device);
// After device entry `removed` left the table: its node goes with its
// consumers, and the later devices' nodes follow their entries down by one.
void AtmDeviceRemoved(TAtmTree& tree, int removed);

}  // namespace kiv

#endif
