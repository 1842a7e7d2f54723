// Fuzz target: a model file of any content goes through the version line and the reader it
// selects (5, 6 or 7), as the store does. A record that loaded must survive a save and a second
// load, and saving it again must give the same text.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include <zarn/base.h>
#include <zarn/models.h>
#include <zarn/utils.h>

namespace {

int loadStream(Model* m, FILE* f)
{
   int version = 0;
   if ( 1 != fscanf(f, "%*s %d", &version) )
      return 0;
   int r = 0;
   if ( 5 == version )
      r = m->loadVersion5(f);
   else if ( 6 == version )
      r = m->loadVersion6(f);
   else if ( 7 == version )
      r = m->loadVersion7("fuzz", f);
   if ( r )
   {
      m->validate_settings();
      m->compute_active_radio_frequencies(false);
      m->constructLongName();
      compute_video_profile_params(&m->video_params);
   }
   return r;
}

int loadBytes(Model* m, const void* data, size_t size)
{
   if ( 0 == size )
      return 0;
   FILE* f = fmemopen(const_cast<void*>(data), size, "r");
   if ( nullptr == f )
      return 0;
   const int r = loadStream(m, f);
   fclose(f);
   return r;
}

std::string saveText(Model* m)
{
   char* buffer = nullptr;
   size_t length = 0;
   FILE* f = open_memstream(&buffer, &length);
   m->saveVersion7("fuzz", f, true);
   fclose(f);
   std::string text(buffer, length);
   free(buffer);
   return text;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
   log_disable();
   return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
   Model first;
   if ( !loadBytes(&first, data, size) )
      return 0;
   // Every field stays inside its bounds.
   if ( first.radio_interfaces_count < 0 || first.radio_interfaces_count > MODEL_MAX_RADIO_INTERFACES ||
        first.i2c_busses_count < 0 || first.i2c_busses_count > MODEL_MAX_I2C_BUSSES || first.i2c_devices_count < 0 ||
        first.i2c_devices_count > MODEL_MAX_I2C_DEVICES || first.serial_ports_count < 0 ||
        first.serial_ports_count > MODEL_MAX_SERIAL_PORTS ||
        strnlen(first.vehicle_name, sizeof(first.vehicle_name)) >= sizeof(first.vehicle_name) ||
        strnlen(first.camera_name, sizeof(first.camera_name)) >= sizeof(first.camera_name) )
      abort();

   const std::string text = saveText(&first);
   Model second;
   if ( !loadBytes(&second, text.data(), text.size()) )
      abort(); // what was saved must load again
   second.save_counter = first.save_counter;
   if ( saveText(&second) != text )
      abort(); // and read back to the same settings
   return 0;
}
