// States of a submitted job and their texts.
#pragma once
#include <cstdint>
#include <string>

enum class JobStatus : int32_t {
  INITIALIZING = 0,
  QUEUED = 1,
  VALIDATING = 2,
  RUNNING = 3,
  CANCELLED = 4,
  DONE = 5,
  ERROR = 6,
};

inline bool IsFinalStatus(JobStatus status) {
  return status == JobStatus::CANCELLED || status == JobStatus::DONE || status == JobStatus::ERROR;
}

// "Initializing", "Queued", ..., "Unknown" for any other value.
std::string JobStatusText(JobStatus status);

// The job monitor's texts: "Job Queued", "Job Running", ..., "Job Done.".
std::string JobMonitorStatusText(JobStatus status);
