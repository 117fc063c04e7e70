// The disk interfaces in saved states: a block of the state file and the quick slots' copies.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

void disks_export(std::vector<uint8_t>& out);          // appends both controllers and their disks
bool disks_inserted();                                  // a disk is in a drive of either interface
// Restores what disks_export wrote: 1; 0 for a damaged block, the drives then left empty.
int disks_import(const uint8_t* data, size_t length);
void disks_quicksave(int slot);
void disks_quickload(int slot);                         // a slot never saved changes nothing
