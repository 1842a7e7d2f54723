// Radio interface roles on hardware change; see nics_check.h.
#include "nics_check.h"

#include <zarn/base.h>
#include <zarn/hardware.h>
#include <zarn/models.h>

#include <stdio.h>
#include <string.h>

// Keeps a vehicle model's radio slots in step with the adapters present. The check compares MAC
// addresses and leaves the model unchanged; the update rebuilds the slots from the hardware list,
// then has assign_role pick one slot for video and one for data. All results go into the caller's
// model, whose active frequencies are worked out again last, from the finished slots.
#define FREQ_FALLBACK_58 5745
#define FREQ_FALLBACK_24 2472
#define BAND_58          0x08

int check_hardware_nics_changed_vehicle(Model* pModel)
{
   log_line("Checking for NICs hardware change...");
   if ( NULL == pModel )
   {
      log_error_and_alarm("Checking for NICs hardware change failed: No model.");
      return 0;
   }
   int iCount = hardware_get_nics_count();
   // A different count settles it without looking at addresses: two slots in the model and three
   // adapters present return 1.
   if ( iCount != pModel->radio_interfaces_count )
   {
      log_line("NICs hardware changed: different number of radio interfaces.");
      return 1;
   }
   for ( int i = 0; i < pModel->radio_interfaces_count && i < MODEL_MAX_RADIO_INTERFACES; i++ )
   {
      int iFound = -1;
      for ( int j = 0; j < iCount; j++ )
      {
         hw_nic_info_t* pNIC = hardware_get_nic_info(j);
         // An empty address matches nothing; without this test two empty strings would compare
         // equal. A model slot without an address therefore counts as changed.
         if ( NULL == pNIC || 0 == pModel->interface_mac[i][0] || 0 == pNIC->szMAC[0] )
            continue;
         if ( 0 == strcmp(pModel->interface_mac[i], pNIC->szMAC) )
         {
            iFound = j;
            break;
         }
      }
      if ( -1 == iFound )
      {
         log_line("NICs hardware changed: radio interfaces are different.");
         return 1;
      }
      // A changed order is logged but is no change: with A, B in the model and B, A in the
      // hardware, slot 0 is found at 1 and the result stays 0.
      if ( iFound != i )
         log_line("NICs hardware check: radio interface position changed.");
   }
   log_line("NICs hardware check complete: no change.");
   return 0;
}

// Gives a role to the first slot that supports the frequency, else to the first 5.8 GHz slot, else
// to slot 0 on the 2.4 GHz fallback. Returns the chosen slot.
static int assign_role(Model* pModel, int iFreq, unsigned int uMask)
{
   // The stored count is the hardware's own and may exceed the slot arrays, so it is limited here.
   int iCount = pModel->radio_interfaces_count;
   if ( iCount > MODEL_MAX_RADIO_INTERFACES )
      iCount = MODEL_MAX_RADIO_INTERFACES;
   for ( int i = 0; i < iCount; i++ )
   {
      if ( hardware_nic_supports_frequency(hardware_get_nic_info(i), iFreq) )
      {
         pModel->interface_frequency[i] = iFreq;
         // Added with OR, since one slot may carry both roles; a plain assignment would drop the
         // role given first.
         pModel->interface_flags[i] |= uMask;
         return i;
      }
   }
   for ( int i = 0; i < iCount; i++ )
   {
      if ( pModel->interface_supported_bands[i] & BAND_58 )
      {
         pModel->interface_frequency[i] = FREQ_FALLBACK_58;
         pModel->interface_flags[i] |= uMask;
         return i;
      }
   }
   // Also reached when there are no adapters, so slot 0 is written even with a count of 0.
   pModel->interface_frequency[0] = FREQ_FALLBACK_24;
   pModel->interface_flags[0] |= uMask;
   return 0;
}

static const char* nic_name(int iSlot)
{
   hw_nic_info_t* pNIC = hardware_get_nic_info(iSlot);
   return (NULL != pNIC) ? pNIC->szName : "";
}

void update_hardware_config_vehicle(Model* pModel)
{
   log_line("Updating NICs hardware config...");
   if ( NULL == pModel )
   {
      log_error_and_alarm("Updating NICs hardware config failed: No model.");
      return;
   }
   // Taken at the start as the frequencies to keep; the call at the end derives the model's active
   // ones anew.
   int iFreqVideo = pModel->active_frequency_video;
   int iFreqData = pModel->active_frequency_data;

   pModel->radio_interfaces_count = hardware_get_nics_count();
   // Clears every slot, also those past the new count, so a removed adapter leaves nothing behind.
   // The flags must start at 0 because assign_role only adds to them.
   for ( int i = 0; i < MODEL_MAX_RADIO_INTERFACES; i++ )
   {
      pModel->interface_supported_bands[i] = 0;
      pModel->interface_type_and_driver[i] = 0;
      pModel->interface_frequency[i] = 0;
      pModel->interface_flags[i] = 0;
      pModel->interface_mac[i][0] = 0;
      pModel->interface_usb_port[i][0] = 0;
   }
   for ( int i = 0; i < pModel->radio_interfaces_count && i < MODEL_MAX_RADIO_INTERFACES; i++ )
   {
      hw_nic_info_t* pNIC = hardware_get_nic_info(i);
      if ( NULL == pNIC )
         continue;
      pModel->interface_supported_bands[i] = pNIC->supportedBands;
      pModel->interface_type_and_driver[i] = (uint32_t)pNIC->typeAndDriver;
      // Marks a supported adapter above the low 16 bits: 0x0102 becomes 0xFF0102.
      if ( pNIC->isSupported )
         pModel->interface_type_and_driver[i] += 0xFF0000;
      snprintf(pModel->interface_mac[i], sizeof(pModel->interface_mac[i]), "%s", pNIC->szMAC);
      // Port labels have at most two characters ("B", "S2"); the model keeps two.
      size_t iLen = strnlen(pNIC->szUSBPort, sizeof(pModel->interface_usb_port[i]) - 1);
      memcpy(pModel->interface_usb_port[i], pNIC->szUSBPort, iLen);
      pModel->interface_usb_port[i][iLen] = 0;
      // A starting value for every adapter, so a slot that gets no role still has a frequency;
      // assign_role overwrites it in the slots it picks.
      pModel->interface_frequency[i] = (pNIC->supportedBands & BAND_58) ? FREQ_FALLBACK_58 : FREQ_FALLBACK_24;
   }
   pModel->camera_type = (uint8_t)hardware_getCameraType();

   int iSlot = assign_role(pModel, iFreqVideo, RADIO_FLAGS_VIDEO);
   log_line("Updating NICs hardware config: radio interface to use for video: %s", nic_name(iSlot));
   // The search starts at slot 0 again, so data shares the video adapter when that is the first
   // one to support the data frequency.
   iSlot = assign_role(pModel, iFreqData, RADIO_FLAGS_DATA);
   log_line("Updating NICs hardware config: radio interface to use for data: %s", nic_name(iSlot));
   log_line("Updating NICs hardware config finished.");

   // The active frequencies are derived from the slots' flags.
   pModel->compute_active_radio_frequencies(false);
}
