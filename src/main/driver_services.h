/*
 * Carries the poll loop's services by reference, so their owner must outlive every copy.
 */
#pragma once

#include "inventory/inventory.h"
#include "main/host_services.h"

namespace audiosnap {

struct DriverServices {
  InventoryServices inventory;
  WallClock& clock;
  LineOutput& output;
  Pause& pause;
  ReleaseScope& releaseScope;
  StopRequests& stopRequests;
};

}  // namespace audiosnap
