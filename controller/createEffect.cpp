/*
 * Answers the framework's createEffect with a new ControllerEffect bound to the host callback.
 */
#include "ControllerEffect.h"
#include "framework/PluginEntry.h"

fw::EffectBase *fw::createEffect(HostCallback host) {
  return newEffect<controller::ControllerEffect>(host);
}
