#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "inventory/audio_service.h"
#include "platform/linux/client_rules.h"
#include "platform/linux/process_table.h"
#include "platform/linux/server_view.h"

namespace audiosnap {

// The audio service's property interface answered from server views: the size query of the
// process object list takes a new view and lists its clients (listClients, client_rules.h); the
// list read and every process query until the next size query answer from that list. Object ids
// are an entry's position plus 2, so they are never 0 or 1 and each one names one entry for the
// whole poll.
class ServerViewAudioService final : public AudioService, public ConfirmedProcesses {
 public:
  ServerViewAudioService(ServerViewSource& source, ProcessTable& processes)
      : source_(source), processes_(processes) {}

  AudioStatus getPropertyDataSize(AudioObjectID object, const PropertyAddress& address,
                                  std::uint32_t qualifierSize, const void* qualifier,
                                  std::uint32_t& dataSize) override;
  AudioStatus getPropertyData(AudioObjectID object, const PropertyAddress& address,
                              std::uint32_t qualifierSize, const void* qualifier,
                              std::uint32_t& dataSize, void* data) override;
  // The sound server has no property to set, and the tool no run loop to leave: every set fails
  // and changes nothing.
  AudioStatus setPropertyData(AudioObjectID object, const PropertyAddress& address,
                              std::uint32_t qualifierSize, const void* qualifier,
                              std::uint32_t dataSize, const void* data) override;
  std::string stringText(AudioStringRef string) override;
  void releaseString(AudioStringRef string) override;

  // The process of a recording client that the current view confirmed, or null.
  ProcessEntry* confirmedProcess(std::int32_t pid) override;

  // Drops the view at the end of a poll, so that nothing carries over to the next one.
  void forgetView();

 private:
  const ListedClient* listedClient(AudioObjectID object) const;
  AudioStatus readProcessObjectList(std::uint32_t& dataSize, void* data) const;

  ServerViewSource& source_;
  ProcessTable& processes_;
  // The view of the poll and the clients listed from it, whose bundle ids point into it; none
  // before the first size query, after forgetView, or when the server could not be reached.
  std::optional<ServerView> view_;
  std::optional<ClientList> clients_;
};

}  // namespace audiosnap
