/*
 * Creates TrimEffect for the framework's entry, null when construction fails.
 */
#include "TrimEffect.h"
#include "framework/PluginEntry.h"

fw::EffectBase *fw::createEffect(HostCallback host) { return newEffect<trim::TrimEffect>(host); }
