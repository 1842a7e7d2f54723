// Storing models: saving and loading one record, the controller and spectator model lists.
#include <zarn/models.h>

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include <zarn/base.h>
#include <zarn/config.h>
#include "core/file_save.h"
#include <zarn/hw_procs.h>
#include <zarn/utils.h>
#include "model/models_internal.h"

namespace {

struct StatsBlock
{
   uint32_t v[18];
};

void keepStats(const Model* m, StatsBlock* b)
{
   const uint32_t* src[18] = {
      &m->stats_current_on_time,       &m->stats_current_flight_time, &m->stats_current_flight_distance,
      &m->stats_current_flight_mah,    &m->stats_current_total_mah,   &m->stats_current_max_altitude,
      &m->stats_current_max_distance,  &m->stats_current_max_current, &m->stats_current_min_voltage,
      &m->stats_total_value,           &m->stats_total_on_time,       &m->stats_total_flight_time,
      &m->stats_total_flight_distance, &m->stats_total_mah,           &m->stats_total_max_altitude,
      &m->stats_total_max_distance,    &m->stats_total_max_current,   &m->stats_total_min_voltage};
   for ( int i = 0; i < 18; i++ )
      b->v[i] = *src[i];
}

void restoreStats(Model* m, const StatsBlock* b)
{
   uint32_t* dst[18] = {
      &m->stats_current_on_time,       &m->stats_current_flight_time, &m->stats_current_flight_distance,
      &m->stats_current_flight_mah,    &m->stats_current_total_mah,   &m->stats_current_max_altitude,
      &m->stats_current_max_distance,  &m->stats_current_max_current, &m->stats_current_min_voltage,
      &m->stats_total_value,           &m->stats_total_on_time,       &m->stats_total_flight_time,
      &m->stats_total_flight_distance, &m->stats_total_mah,           &m->stats_total_max_altitude,
      &m->stats_total_max_distance,    &m->stats_total_max_current,   &m->stats_total_min_voltage};
   for ( int i = 0; i < 18; i++ )
      *dst[i] = b->v[i];
}

// "config/x.mdl" -> "config/x.bak": the last three characters are replaced.
void makeBackupPath(const char* path, char* out, size_t size)
{
   snprintf(out, size, "%s", path);
   const size_t len = strlen(out);
   if ( len >= 3 )
      memcpy(out + len - 3, "bak", 3);
}

// Writes the record as a version 7 file that replaces path whole or not at all (a temporary file
// renamed over it); false when it could not be written completely.
bool writeModelFile(Model* m, const char* path, bool isOnController)
{
   t_file_save save;
   FILE* fd = file_save_begin(&save, path, 0644);
   if ( nullptr == fd )
      return false;
   m->saveVersion7(path, fd, isOnController);
   return 1 == file_save_commit(&save);
}

// Reads the version line and dispatches to the reader. Returns the reader's result, 0 on failure;
// sets *version. *complete tells whether the file held every value the reader expects: a reader
// that runs into the end of the file (a file cut short, by a power cut for instance) still gives
// the values it could read, but leaves the stream at its end. The reader is given the file with
// its last line ended, so that a file whose last value is followed by the end of the file instead
// of a newline (a hand edit) is complete.
int loadOneFile(Model* m, const char* path, const char* logPath, int* version, bool* complete = nullptr)
{
   if ( nullptr != complete )
      *complete = false;
   FILE* file = fopen(path, "r");
   if ( nullptr == file )
      return 0;
   std::vector<char> text;
   char chunk[4096];
   size_t count = 0;
   while ( 0 < (count = fread(chunk, 1, sizeof(chunk), file)) )
      text.insert(text.end(), chunk, chunk + count);
   fclose(file);
   if ( text.empty() || '\n' != text.back() )
      text.push_back('\n');
   FILE* fd = fmemopen(text.data(), text.size(), "r");
   if ( nullptr == fd )
      return 0;
   int ver = 0;
   if ( 1 != fscanf(fd, "%*s %d", &ver) )
   {
      log_softerror_and_alarm("Load model: Error on version line. Invalid vehicle configuration file: %s", logPath);
      fclose(fd);
      return 0;
   }
   int result = 0;
   if ( 5 == ver )
      result = m->loadVersion5(fd);
   else if ( 6 == ver )
      result = m->loadVersion6(fd);
   else if ( 7 == ver )
      result = m->loadVersion7(path, fd);
   if ( nullptr != complete )
      *complete = (0 == feof(fd));
   fclose(fd);
   if ( 0 == result )
   {
      log_softerror_and_alarm("Invalid vehicle configuration file: %s", logPath);
      return 0;
   }
   *version = ver;
   return result;
}

} // namespace

int Model::saveToFile(const char* path, bool isOnController)
{
   save_counter++;
   if ( isOnController )
   {
      char szCommand[128];
      snprintf(szCommand, sizeof(szCommand), "mkdir -p config/models/history-%d", (int)vehicle_id);
      hw_execute_bash_command_silent(szCommand, nullptr);
   }
   for ( char* p = vehicle_name; p < vehicle_name + sizeof(vehicle_name) && *p; p++ )
      if ( '/' == *p || '.' == *p || '\\' == *p || '%' == *p || '?' == *p )
         *p = '_';

   // Each file is replaced whole: at any moment both are complete, old or new.
   if ( !writeModelFile(this, path, isOnController) )
   {
      log_softerror_and_alarm("Failed to save vehicle configuration to file: %s", path);
      return 0;
   }

   hardware_sleep_ms(50);

   char szBackup[512];
   makeBackupPath(path, szBackup, sizeof(szBackup));
   if ( !writeModelFile(this, szBackup, isOnController) )
   {
      log_softerror_and_alarm("Failed to save vehicle configuration to file: %s", szBackup);
      return 0;
   }
   log_line("Saved vehicle configuration to file: %s", path);
   return 1;
}

int Model::loadFromFile(const char* path, bool loadStats)
{
   char szBackup[512];
   makeBackupPath(path, szBackup, sizeof(szBackup));
   StatsBlock stats;
   keepStats(this, &stats);

   int version = 0;
   bool complete = false;
   int result = loadOneFile(this, path, path, &version, &complete);
   if ( 0 != result && !complete )
   {
      // A main file cut short loads with its tail at defaults: the backup is taken instead when
      // it is complete, else the main file as it is.
      int backupVersion = 0;
      bool backupComplete = false;
      if ( 0 != loadOneFile(this, szBackup, szBackup, &backupVersion, &backupComplete) && backupComplete )
      {
         log_softerror_and_alarm("Model file %s ends before its last line.", path);
         result = 0;
      }
      else
         result = loadOneFile(this, path, path, &version);
   }
   if ( 0 != result )
   {
      loaded_file_version = (uint32_t)version;
      if ( !loadStats )
         restoreStats(this, &stats);
   }
   else
   {
      result = loadOneFile(this, szBackup, szBackup, &version);
      if ( 0 == result )
      {
         if ( !loadStats )
            restoreStats(this, &stats);
         log_softerror_and_alarm("Failed to load vehicle configuration from file: %s (missing file, missing backup)",
                                 path);
         resetToDefaults(true);
         return 0;
      }
      loaded_file_version = (uint32_t)version;
      log_softerror_and_alarm("Invalid main model file. Restoring from backup model file.");

      // Repair the main file from the backup (written as version 7).
      int again = 0;
      if ( 0 == loadOneFile(this, szBackup, szBackup, &again) )
         log_line("Failed to load backup model file for restoration.");
      else
      {
         if ( !loadStats )
            restoreStats(this, &stats);
         if ( writeModelFile(this, path, false) )
            log_line("Restored main model file from backup model file.");
         else
            log_line("Failed to load backup model file for restoration.");
      }
      if ( !loadStats )
         restoreStats(this, &stats);
   }

   validate_settings();
   log_line("Loaded vehicle successfully from file: %s; version %d, vehicle name: [%s], is in control mode: %s", path,
            (int)loaded_file_version, vehicle_name, is_spectator ? "no" : "yes");
   compute_active_radio_frequencies(false);
   constructLongName();
   compute_video_profile_params(&video_params);
   return result;
}

int Model::reloadIfChanged(bool loadStats)
{
   FILE* fd = fopen("config/current_vehicle.mdl", "r");
   if ( nullptr == fd )
      return 0;
   int version = 0, counter = 0;
   char szStamp[256];
   ModelReader r{fd};
   const bool ok = (1 == fscanf(fd, "%*s %d", &version)) && r.readToken(szStamp, sizeof(szStamp)) && r.skipToken() &&
                   (1 == fscanf(fd, "%d", &counter));
   fclose(fd);
   if ( !ok || counter == save_counter )
      return 1;
   return loadFromFile("config/current_vehicle.mdl", loadStats);
}

// ===== Store: controller and spectator model lists =====

#define MAX_MODELS           50
#define MAX_MODELS_SPECTATOR 10

static Model* spModels[MAX_MODELS];
static int sModelsCount = 0;
static Model* spModelsSpectator[MAX_MODELS_SPECTATOR];
static int sModelsSpectatorCount = 0;

// Records that left a list stay alive for the life of the program: a caller may still hold them.
// The list itself is never destroyed, so they stay reachable until the process ends.
static std::vector<Model*>* s_pRetiredModels = nullptr;

static void retireModel(Model* model)
{
   if ( nullptr == model )
      return;
   if ( nullptr == s_pRetiredModels )
      s_pRetiredModels = new std::vector<Model*>();
   s_pRetiredModels->push_back(model);
}

int getModelsCount()
{
   return sModelsCount;
}

Model* getModelAtIndex(int index)
{
   if ( index < 0 || index >= MAX_MODELS )
      return nullptr;
   return spModels[index];
}

Model* addNewModel()
{
   if ( sModelsCount > MAX_MODELS - 2 )
      return nullptr;
   log_line("Adding a new model in the models list...");
   sModelsCount++;
   retireModel(spModels[sModelsCount - 1]);
   Model* model = new Model();
   spModels[sModelsCount - 1] = model;
   model->resetToDefaults(true);
   log_line("Added a new model in the models list.");
   return model;
}

void replaceModel(int index, Model* model)
{
   if ( index < 0 || index > MAX_MODELS - 2 )
      return;
   retireModel(spModels[index]);
   spModels[index] = model;
}

Model* findModelWithId(uint32_t vehicleId)
{
   for ( int i = 0; i < sModelsCount; i++ )
      if ( nullptr != spModels[i] && spModels[i]->vehicle_id == vehicleId )
         return spModels[i];
   return nullptr;
}

void deleteModel(Model* model)
{
   if ( nullptr == model )
   {
      log_softerror_and_alarm("Tried to delete a NULL model object.");
      return;
   }
   if ( 0 == sModelsCount )
   {
      log_softerror_and_alarm("Tried to delete a model when there are none in the list.");
      return;
   }
   int index = -1;
   for ( int i = 0; i < sModelsCount; i++ )
      if ( nullptr != spModels[i] && spModels[i]->vehicle_id == model->vehicle_id )
      {
         index = i;
         break;
      }
   if ( -1 == index )
   {
      log_softerror_and_alarm("Tried to delete a model that is not in the list.");
      return;
   }
   retireModel(spModels[index]);
   for ( int i = index; i < sModelsCount - 1; i++ )
      spModels[i] = spModels[i + 1];
   spModels[sModelsCount - 1] = nullptr;
   sModelsCount--;
   saveModels();
   unlink("config/current_vehicle.mdl");
   log_line("Deleted current vehicle model file: %s", "config/current_vehicle.mdl");
}

void deleteAllModels()
{
   sModelsCount = 0;
   sModelsSpectatorCount = 0;
}

int saveModels()
{
   log_line("Saving control models. Count: %d", sModelsCount);
   save_simple_config_fileI("config/current_vehicle_count.cfg", sModelsCount);
   for ( int i = 0; i < sModelsCount; i++ )
   {
      char szFile[64];
      snprintf(szFile, sizeof(szFile), "config/models/ctrl-%d.mdl", i);
      spModels[i]->saveToFile(szFile, true);
   }
   return 1;
}

int loadModels()
{
   int count = load_simple_config_fileI("config/current_vehicle_count.cfg", 0);
   log_line("Loading %d control models...", count);
   // The count file is not trusted beyond the list's capacity.
   if ( count > MAX_MODELS )
      count = MAX_MODELS;
   sModelsCount = 0;
   for ( int i = 0; i < count; i++ )
   {
      retireModel(spModels[i]);
      spModels[i] = new Model();
      char szFile[64];
      snprintf(szFile, sizeof(szFile), "config/models/ctrl-%d.mdl", i);
      if ( 0 == spModels[i]->loadFromFile(szFile, true) )
         break;
      sModelsCount++;
   }
   log_line("Loaded %d controller models.", sModelsCount);
   return 1;
}

int getModelsSpectatorCount()
{
   return sModelsSpectatorCount;
}

Model* getModelSpectator(int index)
{
   if ( index < 0 || index >= sModelsSpectatorCount )
      return nullptr;
   return spModelsSpectator[index];
}

Model* addModelSpectator(uint32_t vehicleId)
{
   for ( int i = 0; i < sModelsSpectatorCount; i++ )
   {
      if ( nullptr != spModelsSpectator[i] && spModelsSpectator[i]->vehicle_id == vehicleId )
      {
         moveModelSpectatorToTop(i);
         return spModelsSpectator[0];
      }
   }
   retireModel(spModelsSpectator[MAX_MODELS_SPECTATOR - 1]);
   for ( int i = MAX_MODELS_SPECTATOR - 1; i > 0; i-- )
      spModelsSpectator[i] = spModelsSpectator[i - 1];
   Model* model = new Model();
   spModelsSpectator[0] = model;
   model->resetToDefaults(false);
   model->vehicle_id = vehicleId;
   if ( sModelsSpectatorCount < MAX_MODELS_SPECTATOR )
      sModelsSpectatorCount++;
   return model;
}

void moveModelSpectatorToTop(int index)
{
   if ( index < 0 || index >= sModelsSpectatorCount )
      return;
   Model* model = spModelsSpectator[index];
   for ( int i = index; i > 0; i-- )
      spModelsSpectator[i] = spModelsSpectator[i - 1];
   spModelsSpectator[0] = model;
}

int saveModelsSpectator()
{
   for ( int i = 0; i < sModelsSpectatorCount; i++ )
   {
      char szFile[64];
      snprintf(szFile, sizeof(szFile), "config/models/spect-%d.mdl", i);
      spModelsSpectator[i]->saveToFile(szFile, true);
   }
   return 1;
}

int loadModelsSpectator()
{
   sModelsSpectatorCount = 0;
   while ( true )
   {
      retireModel(spModelsSpectator[sModelsSpectatorCount]);
      spModelsSpectator[sModelsSpectatorCount] = new Model();
      char szFile[64];
      snprintf(szFile, sizeof(szFile), "config/models/spect-%d.mdl", sModelsSpectatorCount);
      if ( 0 != access(szFile, R_OK) || 0 == spModelsSpectator[sModelsSpectatorCount]->loadFromFile(szFile, true) )
         break;
      sModelsSpectatorCount++;
      if ( sModelsSpectatorCount >= MAX_MODELS_SPECTATOR )
         break;
   }
   log_line("Loaded %d spectator models.", sModelsSpectatorCount);
   return 1;
}

void saveModel(Model* model)
{
   if ( nullptr == model )
      return;
   for ( int i = 0; i < sModelsCount; i++ )
   {
      if ( nullptr == spModels[i] || spModels[i]->vehicle_id != model->vehicle_id ||
           spModels[i]->is_spectator != model->is_spectator )
         continue;
      log_line("Found matching controller vehicle in list.");
      char szFile[64];
      snprintf(szFile, sizeof(szFile), "config/models/ctrl-%d.mdl", i);
      model->saveToFile(szFile, true);
      spModels[i]->loadFromFile(szFile, false);
   }
   for ( int i = 0; i < sModelsSpectatorCount; i++ )
   {
      if ( nullptr == spModelsSpectator[i] || spModelsSpectator[i]->vehicle_id != model->vehicle_id ||
           spModelsSpectator[i]->is_spectator != model->is_spectator )
         continue;
      log_line("Found matching spectator vehicle in list.");
      char szFile[64];
      snprintf(szFile, sizeof(szFile), "config/models/spect-%d.mdl", i);
      model->saveToFile(szFile, true);
      spModelsSpectator[i]->loadFromFile(szFile, false);
   }
}

int saveAsCurrentModel(Model* model)
{
   if ( nullptr == model )
      return 0;
   log_line("Saving model id %u as current model", model->vehicle_id);
   const int result = model->saveToFile("config/current_vehicle.mdl", true);
   saveModel(model);
   return result;
}
