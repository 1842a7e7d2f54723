// A small program in the manner of the system's other programs: it runs in the install
// directory, logs through the base library, loads the current vehicle model and prints its radio
// slots, then lets its C half print the radio interfaces of the NIC info file.
//   usage: zarn_example      (current directory: the install directory, e.g. /home/pi/zarn)
#include <stdio.h>

#include <zarn/base.h>
#include <zarn/config.h>
#include <zarn/models.h>

#include "example.h"

static const char* slot_use(uint32_t flags)
{
   if ( flags & RADIO_FLAG_DISABLED )
      return "disabled";
   if ( flags & RADIO_FLAG_RELAY )
      return "relay";
   bool video = (flags & RADIO_FLAG_VIDEO_MASK) != 0;
   bool data = (flags & RADIO_FLAG_DATA_MASK) != 0;
   if ( video && data )
      return "video and data";
   return video ? "video" : (data ? "data" : "unused");
}

int main()
{
   // First call of every program: names the component in the log lines and sets the time base.
   log_init("Example");
   log_line("Example started.");

   // A missing or damaged file leaves the defaults (logged); the slots are printed either way.
   static Model model; // the record is large; the library's programs keep it static too
   if ( !model.loadFromFile("config/current_vehicle.mdl", true) )
      printf("No current model; showing the defaults.\n");
   printf("Vehicle \"%s\" (id %u): %d radio slots\n", model.getShortName(), model.vehicle_id,
          model.radio_interfaces_count);
   for ( int i = 0; i < model.radio_interfaces_count && i < MODEL_MAX_RADIO_INTERFACES; i++ )
      printf("  slot %d: %d MHz (%s), %s, adapter MAC %s\n", i, model.interface_frequency[i],
             getBandName(getBand(model.interface_frequency[i])), slot_use(model.interface_flags[i]),
             model.interface_mac[i]);

   example_print_radio_interfaces();
   example_print_checksum();
   log_line("Example finished.");
   return 0;
}
