/*
 * Creates FlipEffect for the framework's entry, null when construction fails.
 */
#include "FlipEffect.h"
#include "framework/PluginEntry.h"

fw::EffectBase *fw::createEffect(HostCallback host) { return newEffect<flip::FlipEffect>(host); }
