// The file: device. A job sent to a directory is written under a temporary
// name beside its final one and renamed only when the job has completed, so
// a partial stream never carries the final name; every write is checked and
// the first failure is kept for the job to report.
#pragma once

#include <pappl/pappl.h>

#include <string>

namespace inkband::printerapp {

// Registers the scheme; PAPPL asks for it before its first device.
void addFileScheme();

// For a device of this scheme (others are left alone): the job it prints;
// the first write failure so far ("" when none); the stream flushed to
// disk, with the failure if that fails.
void fileDeviceAttach(pappl_device_t* device, pappl_job_t* job);
std::string fileDeviceError(pappl_device_t* device);
std::string fileDeviceCommit(pappl_device_t* device);

// A job name as a file name: no '/', no control or non-ASCII bytes, no
// leading dot, at most 200 bytes.
std::string fileNameOf(const char* jobName);

}  // namespace inkband::printerapp
