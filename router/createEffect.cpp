/*
 * Supplies the framework's effect factory, returning a RouterEffect built by newEffect for the
 * given host callback.
 */
#include "RouterEffect.h"
#include "framework/PluginEntry.h"

fw::EffectBase *fw::createEffect(HostCallback host) {
  return newEffect<router::RouterEffect>(host);
}
