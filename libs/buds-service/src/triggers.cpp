#include "buds_service/service.hpp"
#include "service_state.hpp"

namespace buds_service {

asio::awaitable<void> Service::on_trigger(buds_automation::Trigger trigger) const {
  // The automation's actions come with the hand-off flows; until then a trigger is only noted.
  inner().logger.debug(kServiceTarget, "automation trigger",
                       runtime::field("trigger", trigger.value.index()));
  co_return;
}

}  // namespace buds_service
